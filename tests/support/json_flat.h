// A JSON document read strictly and flattened for tests: "path" -> the value as JSON text, the
// way Python's json.dumps(value, ensure_ascii=False) writes it ("boards[0].name" ->
// "\"TESMAR FS USB 0 (Boot)\"", "ok" -> "true"). Numbers keep the text they were written with.
#pragma once

#include <map>
#include <string>

// False, with why, unless text is exactly one JSON document (blanks around it allowed) in UTF-8.
bool FlattenJson(const std::string& text, std::map<std::string, std::string>& values, std::string* why = nullptr);
