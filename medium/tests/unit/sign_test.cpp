#include <gtest/gtest.h>

#include <string>

#include "medium/src/sign/programs.h"
#include "medium/src/sign/timestamp.h"

namespace medium {
namespace {

// What a time-stamp server answered, from osslsigncode's words: 2.9's are
// OpenSSL's error lines, 2.5's its own.
TEST(ServerAnswer, SaysWhatTheServerAnsweredInAFewWords) {
  const struct {
    const char* output;
    const char* answer;
  } cases[] = {
      {"Connecting to http://127.0.0.1:9/\nFailed\nHTTP failure: Failed to get data from "
       "http://127.0.0.1:9/\n"
       "RFC 3161 timestamping failed\nUse the \"-t\" option to add the Authenticode Time-Stamp Authority\n"
       "4060BE8A6F7F0000:error:8000006F:system library:BIO_connect:Connection refused:../crypto/bio/"
       "bio_sock2.c:117:calling connect()\n"
       "4060BE8A6F7F0000:error:10000067:BIO routines:BIO_connect:connect "
       "error:../crypto/bio/bio_sock2.c:119:\n",
       "Connection refused"},
      {"40903FA2597F0000:error:1E800069:HTTP routines:parse_http_line1:received error:../crypto/http/"
       "http_client.c:473:code=503, reason=busy, try later\n"
       "40903FA2597F0000:error:1E800067:HTTP routines:OSSL_HTTP_REQ_CTX_exchange:error receiving:../crypto/"
       "http/http_client.c:923:server=http://127.0.0.1:37535\n",
       "HTTP 503 busy, try later"},
      {"Failed to convert timestamp reply from http://127.0.0.1:39731/; HTTP status 503\n"
       "40B96C9F787F0000:error:068000A8:asn1 encoding routines:asn1_check_tlen:wrong tag:../crypto/asn1/"
       "tasn_dec.c:1215:\n",
       "HTTP 503"},
      {"CURL failure: Couldn't connect to server http://127.0.0.1:9/\nRFC 3161 timestamping failed\n",
       "Couldn't connect to server"},
      {"RFC 3161 timestamping failed\n", "RFC 3161 timestamping failed"},
      {"", "no time stamp, and no reason given"},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerAnswer(c.output), c.answer) << c.output;
}

// A PE header where the DOS header says, at 0x3c.
std::string PeHead(std::uint32_t at, const std::string& signature) {
  std::string head(at + 64, '\0');
  head[0] = 'M';
  head[1] = 'Z';
  for (int i = 0; i < 4; ++i)
    head[0x3c + static_cast<std::size_t>(i)] = static_cast<char>((at >> (8 * i)) & 0xff);
  head.replace(at, signature.size(), signature);
  return head;
}

TEST(IsProgram, ByItsNameInAnyCaseOrByItsHeader) {
  const std::string pe(std::string("PE\0\0", 4));
  const struct {
    const char* path;
    std::string head;
    bool program;
  } cases[] = {
      {"Install/Orbalix20/setup.exe", "", true},
      {"Install/Orbalix20/SETUP.EXE", "", true},
      {"Redist/vc.msi", "", true},
      {"Redist/helper.Dll", "", true},
      {"Docs/readme.txt", "hola", false},
      {"Docs/tool.bin", PeHead(0x80, pe), true},
      {"Docs/tool.bin", PeHead(0x80, "NE\0\0"), false},
      {"Docs/tool.bin", PeHead(0x2000, pe).substr(0, 0x100), false},  // the header past what was read
      {"Docs/mz.txt", "MZ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsProgram(c.path, c.head), c.program) << c.path;
}

}  // namespace
}  // namespace medium
