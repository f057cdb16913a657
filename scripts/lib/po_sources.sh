# The sources whose texts are translated, and how the template is made from
# them. Sourced by scripts/update-po and the catalog test.

tw_po_sources() {
  git ls-files -- 'check/*.cpp' 'check/*.h' 'driver/*.cpp' 'driver/*.h' 'text/*.cpp' 'text/*.h' 'through_wine/*.cpp' 'watch/*.cpp' 'watch/*.h' 'gtk_window/*.cpp' 'window/*.cpp' 'look/*.cpp' \
    'platform/posix/os_services.cpp' 'platform/windows/os_services.cpp' 2>/dev/null ||
    ls check/*.cpp check/*.h driver/*.cpp driver/*.h text/*.cpp text/*.h through_wine/*.cpp watch/*.cpp watch/*.h gtk_window/*.cpp window/*.cpp look/*.cpp \
      platform/posix/os_services.cpp platform/windows/os_services.cpp
}

# tw_extract_pot OUT: the template, without a creation date or line numbers
# (the files are named) so that it changes only when a message does; the
# same sources give the same file.
tw_extract_pot() {
  local out=$1
  # shellcheck disable=SC2046
  xgettext --language=C++ --from-code=UTF-8 --no-wrap --sort-by-file --add-location=file \
    --keyword=tr --keyword=both --keyword=both_of --keyword=N_ \
    --flag=fill:1:c-format --flag=both:1:c-format --flag=both_of:1:c-format --flag=tr:1:c-format \
    --add-comments=TRANSLATORS: \
    --package-name=tarnwhistle --msgid-bugs-address=developers@tarnwhistle.invalid \
    --output=- $(tw_po_sources) |
    sed -e '/^"POT-Creation-Date:/d' >"$out"
}
