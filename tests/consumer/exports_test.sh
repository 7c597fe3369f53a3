#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The static library defines no global name but the functions its public header declares: all
# else has internal linkage or lives in namespace pixelops. Names of the C++ library's templates
# (std::) and of the compiler's runtime are allowed too. A shared library (LIBRARY ending in .so
# or .so.N..., or a .dll, whose export table the objdump beside NM lists) exports the header's
# functions and nothing else at all. The header's functions are read from the header, so a new
# one needs no change here.
# Usage: exports_test.sh HEADER LIBRARY [NM]
set -euo pipefail
header=$1 library=$2 nm=${3:-nm}

# Every declaration at the start of a line that is not a typedef or a static inline function of
# the header's own: words and stars, then the function's name and its opening parenthesis.
api=$(sed 's|//.*||' "$header" | grep -Ev '^ *(typedef|static)' |
  sed -nE 's/^[A-Za-z_][A-Za-z0-9_ ]*[ *]+([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' | sort -u)
for name in SwapRedBlue ReadBmp WriteBmp DecodeBmp GetDecodeStatusText; do
  grep -qx "$name" <<<"$api" || {
    echo "FAIL: $name not found among the functions of $header: $api" >&2
    exit 1
  }
done

# Defined global names: namespace pixelops (_ZN8pixelops, const members _ZNK8pixelops, a
# function's statics _ZZN8pixelops, guard variables and type information _ZGV/_ZTV/_ZTI/_ZTS),
# std:: (St, Sa allocator, Sb basic_string, Ss string, Si/So/Sd streams) and libstdc++'s
# __gnu_cxx; the compiler's own: personality references, mingw's .refptr entries, clang's
# terminate helper, 32-bit x86's PC thunks.
allowed=$(printf '%s|' '^_Z(T[VIST]|GV|Z)?N?K?(8pixelops|S[tabsiod]|9__gnu_cxx)' '^_ZS[tabsiod]' \
  '^DW\.ref\.__gxx_personality_v0$' '^\.refptr\.' '^__clang_call_terminate$' \
  '^__x86\.get_pc_thunk\.')
allowed=${allowed%|}
if [[ "$library" == *.dll ]]; then
  allowed='^$'
  # The table's entries start with "[": newer binutils print a column heading above them.
  symbols=$("${nm%nm}objdump" -p "$library" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
         inside && NF == 0 { inside = 0 }
         inside && $1 ~ /^\[/ { print $NF }' | sort -u)
else
  listing=(-g)
  if [[ "$library" =~ \.so(\.[0-9]+)*$ ]]; then
    listing=(-D)
    allowed='^$'
  fi
  symbols=$("$nm" "${listing[@]}" -P --defined-only "$library" |
    awk 'NF >= 2 && $1 !~ /:$/ { print $1 }' | sort -u)
fi
[ -n "$symbols" ] || {
  echo "FAIL: $nm lists no symbols in $library" >&2
  exit 1
}
leaks=$(grep -vxF -f <(printf '%s\n' "$api") <<<"$symbols" | grep -vE "$allowed" || true)
if [ -n "$leaks" ]; then
  echo "FAIL: $library defines global names outside the header's API and namespace pixelops:" >&2
  while read -r name; do
    echo "  $name ($(c++filt "$name"))" >&2
  done <<<"$leaks"
  exit 1
fi
defined=$(grep -cxF -f <(printf '%s\n' "$api") <<<"$symbols" || true)
[ "$defined" -gt 0 ] || {
  echo "FAIL: $library defines none of the header's functions" >&2
  exit 1
}
# Every function the header declares is defined.
missing=$(grep -vxF -f <(printf '%s\n' "$symbols") <<<"$api" | tr '\n' ' ' || true)
if [ -n "$missing" ]; then
  echo "FAIL: $library does not define: ${missing% }" >&2
  exit 1
fi
echo "$library exports the header's functions and nothing else: all $defined of them"
