# Turns the message files into one C++ source: an array of their texts in
# file-name order, so the table's later files override earlier keys.
file(GLOB files ${MESSAGES_DIR}/*.json)
list(SORT files)
set(body "// Generated from ${MESSAGES_DIR}; do not edit.\n#include <string_view>\n#include <vector>\nnamespace l10n {\nconst std::vector<std::string_view>& message_texts() {\n  static const std::vector<std::string_view> texts = {\n")
foreach(f IN LISTS files)
  file(READ ${f} text)
  string(APPEND body "    R\"cvjson(${text})cvjson\",\n")
endforeach()
string(APPEND body "  };\n  return texts;\n}\n}  // namespace l10n\n")
file(WRITE ${OUT}.tmp "${body}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
