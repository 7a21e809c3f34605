#!/usr/bin/env bash
# tools/check_links.py on a throw-away repository: each link below is
# written into a.md, which sits beside docs/b.md, and must be found or
# reported as broken as the forge's web view would show it.
set -euo pipefail
export LC_ALL=C.UTF-8
checker=$(cd "$(dirname "$0")/.." && pwd)/tools/check_links.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
git init -q
mkdir docs
cat >docs/b.md <<'MD'
# B
## Making a medium
## What it never touches: `--force`, USB sticks
## Qt's plugins
## Opción añadida
## Dup
## Dup
```
## Not a heading
```
MD

# expected  link
cases=(
  "ok     [x](docs/b.md)"
  "ok     [x](docs/)"
  "ok     ![x](docs/b.md)"
  "ok     [x](docs/b.md#making-a-medium)"
  "ok     [x](docs/b.md#what-it-never-touches---force-usb-sticks)"
  "ok     [x](docs/b.md#qts-plugins)"
  "ok     [x](docs/b.md#opción-añadida)"
  "ok     [x](docs/b.md#opci%C3%B3n-a%C3%B1adida)"
  "ok     [x](docs/b.md#dup-1)"
  "ok     [x](docs/b.md \"a title\")"
  "ok     [x](#own-heading)"
  "ok     [x](https://example.invalid/none.md#nothing)"
  "ok     \`[x](in-a-code-span.md)\`"
  "broken [x](docs/c.md)"
  "broken [x](docs/b.md#dup-2)"
  "broken [x](docs/b.md#not-a-heading)"
  "broken [x](docs/b.md#opcion-anadida)"
  "broken [x](docs/b.md#making-a-medium-)"
  "broken [x](#no-such-heading)"
  "broken [x](../outside.md)"
  "broken ![x](docs/missing.png)"
)

passed=0 failed=0
for row in "${cases[@]}"; do
  expected=${row%% *}
  link=${row#"$expected"}
  link=${link#"${link%%[! ]*}"}
  printf '# Own heading\n\nSee %s here.\n' "$link" >a.md
  if python3 "$checker" a.md >out 2>&1; then actual=ok; else actual=broken; fi
  # A broken link is named with its file and line.
  if [ "$actual" = broken ] && ! grep -q '^a\.md:3: broken link ' out; then actual="broken, unnamed"; fi
  if [ "$actual" = "$expected" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $link: expected $expected, got $actual"
    sed 's/^/     /' out
  fi
done

# Every broken link of a file is named, not only the first; a fenced block's
# links are text.
printf '[a](x.md) [b](#y)\n```\n[c](z.md)\n```\n[d](docs/b.md#dup)\n' >a.md
if python3 "$checker" a.md >out 2>&1 || [ "$(grep -c '^a\.md:[0-9]*: broken link' out)" != 2 ]; then
  failed=$((failed + 1))
  echo "FAIL two broken links in one file"
  sed 's/^/     /' out
else
  passed=$((passed + 1))
fi

echo "$passed passed, $failed failed"
[ $failed = 0 ]
