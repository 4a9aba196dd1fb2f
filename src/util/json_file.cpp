/*
 * Loads a file as JSON: the bytes are read whole, leading byte order marks are dropped if asked,
 * and the text goes to the parser each public reader passes in.
 */
#include "util/json_file.h"

#include <string>

#include "util/files.h"
#include "util/json_read.h"
#include "util/text.h"

namespace aviary::json {

namespace {

Result<Json> read_with(const std::filesystem::path& path, Bom bom,
                       Result<Json> (*parser)(std::string_view)) {
  // A path need not be valid UTF-8, and this name goes into both error texts.
  const std::string name = text::decode_utf8_lossy(path.string());
  auto bytes = files::read_all(path, name);
  if (!bytes) return err(bytes.error());
  std::string_view body = *bytes;
  if (bom == Bom::skip) body = text::skip_boms(body);
  auto value = parser(body);
  if (!value) return err("could not parse " + name + ": " + value.error());
  return value;
}

}  // namespace

Result<Json> read_file(const std::filesystem::path& path, Bom bom) {
  return read_with(path, bom, &parse);
}

Result<Json> read_file_strict(const std::filesystem::path& path, Bom bom) {
  return read_with(path, bom, &parse_strict);
}

}  // namespace aviary::json
