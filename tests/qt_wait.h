// Waits for an effect while the event loop runs, as QTRY_VERIFY and
// QTRY_COMPARE do, then checks it. Qt 6.8's QTRY_* macros narrow their
// timeout from long to int in the caller's code, which -Wconversion
// rejects; QTest::qWaitFor is a function and waits the same five seconds.
#pragma once

#include <QtTest>

#define WAIT_VERIFY(condition) QVERIFY(QTest::qWaitFor([&] { return bool(condition); }))

#define WAIT_COMPARE(actual, expected)                                          \
  do {                                                                          \
    static_cast<void>(QTest::qWaitFor([&] { return (actual) == (expected); })); \
    QCOMPARE(actual, expected);                                                 \
  } while (false)
