#pragma once
// JSON written straight into a text buffer, for listings of millions of
// nodes: the same bytes the JSON library gives for the same values (compact
// form, invalid UTF-8 replaced), without building a document per node.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsor::cli {

// `text` as a JSON string, quotes included, appended to `out`.
void AppendJsonString(std::string& out, std::string_view text);

// One object's members, in the order they are added: {"a":1,"b":"x"}.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~JsonObjectWriter() { out_ += '}'; }
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

  void Number(std::string_view key, uint64_t value);
  void String(std::string_view key, std::string_view value);
  void True(std::string_view key);
  void Strings(std::string_view key, const std::vector<std::string>& values);

 private:
  void Key(std::string_view key);
  std::string& out_;
  bool first_ = true;
};

}  // namespace tamsor::cli
