#!/bin/sh
# Fails when the detection module imports from the core anything but the framework's classes:
# every undefined dynamic symbol of the module that names namespace TALVO must be a member of one
# of the framework's classes (or the class's vtable or type information), or the framework's one
# free function. Prints the symbols that are not.
#
#   check_module_imports.sh NM MODULE
set -eu
nm=$1
module=$2

classes='typeProperty|CDbUtils|CErrorInfo|CProcessUtils|CRegKey|CFileVersionInfo|CStringUtils'
classes="$classes|CFileUtils|CryptoDES|CXpathUtils|CSettings"
functions='rtLdrGetModulePathFromName'
allowed="^((vtable|typeinfo|typeinfo name|VTT|construction vtable) for )?TALVO::($classes)(::|\$)"
allowed="$allowed|^TALVO::($functions)\\("

if ! listing=$("$nm" -D --undefined-only -C "$module"); then
    echo "check_module_imports: $nm cannot list the imports of $module" >&2
    exit 2
fi
# "                 U TALVO::CRegKey::Open(...)": the demangled name after the U.
imports=$(printf '%s\n' "$listing" | sed -n 's/^[[:space:]]*U[[:space:]][[:space:]]*//p' |
    grep 'TALVO::' || true)
if [ -z "$imports" ]; then
    # The module calls the core everywhere; no import at all means the listing was not read.
    echo "check_module_imports: no TALVO import found in $module; is it the module?" >&2
    exit 2
fi
offending=$(printf '%s\n' "$imports" | grep -v -E "$allowed" || true)
if [ -n "$offending" ]; then
    echo "$module imports from the core what is not a member of the framework's classes:"
    printf '%s\n' "$offending" | sed 's/^/  /'
    exit 1
fi
echo "$module imports $(printf '%s\n' "$imports" | wc -l) TALVO symbols, all of the framework"
