/*
 * Turns phone.json into a Stored value and back. Loading looks for the file, reads it within the
 * size cap, requires UTF-8 and then decodes strictly; the reported state begins as missing,
 * becomes unreadable once the file may be there, and ok only after the last check. Decoding stops
 * at the first bad field and hands that error up. Writing builds the text by hand in a fixed
 * member order and replaces the file through a temporary one. None of these functions takes
 * phone_file_lock, so whoever changes the store holds it around both the read and the write.
 */
#include "phone/phone_store.h"

#include <array>
#include <limits>
#include <system_error>

#include "platform/data_folder.h"
#include "util/files.h"
#include "util/json_read.h"
#include "util/json_write.h"
#include "util/text.h"

namespace aviary::phone {

namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr std::string_view kFileName = "phone.json";
constexpr std::string_view kTempName = "phone.json.tmp";

// A record as its fields in declared order, from either form: an object (any order, unknown keys
// skipped, optional fields left null) or an array of exactly the record's fields.
template <std::size_t N>
Result<std::array<const Json*, N>> record_fields(const Json& v,
                                                 const std::array<std::string_view, N>& keys,
                                                 std::size_t required, std::string_view what) {
  // Value-initialised, so a slot stays null until it is filled; a null slot in the result means an
  // optional key was absent. The pointers refer into v, which must outlive them.
  std::array<const Json*, N> out{};
  if (v.is_array()) {
    // The array form cannot leave a field out: a phone needs all 8 elements, with null in place of
    // an unset lastOk or lastKey, while an object may have just the first 6 keys.
    if (v.size() != N)
      return err(std::string(what) + " array needs " + std::to_string(N) + " fields");
    for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
  }
  if (!v.is_object()) return err(std::string(what) + " is not an object");
  // Required keys come first, so the index alone decides whether an absence is an error: with
  // required = 6, a missing epochAt (index 5) fails and a missing lastOk (index 6) stays null.
  for (std::size_t i = 0; i < N; ++i) {
    auto it = v.find(std::string(keys[i]));
    if (it != v.end()) {
      out[i] = &*it;
    } else if (i < required) {
      return err(std::string(what) + " lacks " + std::string(keys[i]));
    }
  }
  return out;
}

Result<std::string> text_field(const Json& v, std::string_view what) {
  if (!v.is_string()) return err(std::string(what) + " is not a text");
  return v.get<std::string>();
}

Result<StoredPhone> parse_phone(const Json& v) {
  static constexpr std::array<std::string_view, 8> kKeys = {
      "id", "device", "pairedAt", "words", "seq", "epochAt", "lastOk", "lastKey"};
  // Success guarantees that f[0] to f[5] are not null, which is why they are dereferenced
  // unchecked below; f[6] and f[7] need their null tests.
  auto fields = record_fields(v, kKeys, 6, "a phone");
  if (!fields) return Error{fields.error()};
  const auto& f = *fields;
  StoredPhone p;
  auto id = text_field(*f[0], "id");
  if (!id) return Error{id.error()};
  p.id = std::move(*id);
  auto device = text_field(*f[1], "device");
  if (!device) return Error{device.error()};
  p.device = std::move(*device);
  auto paired = json::as_i64(*f[2], "pairedAt");
  if (!paired) return Error{paired.error()};
  p.paired_at = *paired;
  if (!f[3]->is_array()) return err("words is not a list");
  for (const Json& word : *f[3]) {
    auto w = text_field(word, "a word");
    if (!w) return Error{w.error()};
    p.words.push_back(std::move(*w));
  }
  auto seq = json::as_u64(*f[4], "seq");
  if (!seq) return Error{seq.error()};
  p.seq = *seq;
  auto epoch = json::as_i64(*f[5], "epochAt");
  if (!epoch) return Error{epoch.error()};
  p.epoch_at = *epoch;
  // An absent key and a JSON null both leave last_ok unset; a value of the wrong kind still fails
  // the phone.
  if (f[6] != nullptr && !f[6]->is_null()) {
    auto ok = json::as_i64(*f[6], "lastOk");
    if (!ok) return Error{ok.error()};
    p.last_ok = *ok;
  }
  if (f[7] != nullptr && !f[7]->is_null()) {
    auto key = text_field(*f[7], "lastKey");
    if (!key) return Error{key.error()};
    p.last_key = std::move(*key);
  }
  return p;
}

// The depth must not be negative, as the cast would turn it into an enormous count.
void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

void key(std::string& out, int depth, std::string_view name) {
  indent(out, depth);
  json::append_string(out, name);
  out += ": ";
}

// Appends one phone with no comma or line feed after its brace, because only the caller knows
// whether another follows. Braces sit at depth 2, members at 3 and words at 4, which gives 4, 6
// and 8 spaces.
void phone_text(std::string& out, const StoredPhone& p) {
  constexpr int d = 3;
  indent(out, 2);
  out += "{\n";
  key(out, d, "id");
  json::append_string(out, p.id);
  out += ",\n";
  key(out, d, "device");
  json::append_string(out, p.device);
  out += ",\n";
  key(out, d, "pairedAt");
  out += std::to_string(p.paired_at) + ",\n";
  key(out, d, "words");
  if (p.words.empty()) {
    out += "[],\n";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < p.words.size(); ++i) {
      indent(out, d + 1);
      json::append_string(out, p.words[i]);
      out += i + 1 < p.words.size() ? ",\n" : "\n";
    }
    indent(out, d);
    out += "],\n";
  }
  key(out, d, "seq");
  out += std::to_string(p.seq) + ",\n";
  key(out, d, "epochAt");
  out += std::to_string(p.epoch_at) + ",\n";
  key(out, d, "lastOk");
  // An unset value is written as null instead of being left out, and parse_phone reads that null
  // back as unset.
  out += p.last_ok ? std::to_string(*p.last_ok) : "null";
  out += ",\n";
  key(out, d, "lastKey");
  if (p.last_key) {
    json::append_string(out, *p.last_key);
  } else {
    out += "null";
  }
  out += "\n";
  indent(out, 2);
  out += "}";
}

}  // namespace

Result<Stored> parse_phone_store(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return Error{doc.error()};
  static constexpr std::array<std::string_view, 2> kKeys = {"v", "phones"};
  auto fields = record_fields(*doc, kKeys, 2, "the store");
  if (!fields) return Error{fields.error()};
  const auto& f = *fields;
  Stored store;
  auto v = json::as_u64(*f[0], "v");
  if (!v) return Error{v.error()};
  // Checked before the cast, which would wrap silently: 4294967296 would become 0.
  if (*v > std::numeric_limits<std::uint32_t>::max()) return err("v is above 4294967295");
  store.v = static_cast<std::uint32_t>(*v);
  if (!f[1]->is_array()) return err("phones is not a list");
  for (const Json& item : *f[1]) {
    auto phone = parse_phone(item);
    if (!phone) return Error{phone.error()};
    store.phones.push_back(std::move(*phone));
  }
  return store;
}

std::string phone_store_text(const Stored& store) {
  std::string out = "{\n";
  key(out, 1, "v");
  out += std::to_string(store.v) + ",\n";
  key(out, 1, "phones");
  if (store.phones.empty()) {
    out += "[]\n";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < store.phones.size(); ++i) {
      phone_text(out, store.phones[i]);
      out += i + 1 < store.phones.size() ? ",\n" : "\n";
    }
    out += "  ]\n";
  }
  out += "}";
  return out;
}

PhoneLoad load_phone_store(const fs::path& data_dir) {
  PhoneLoad load;
  if (data_dir.empty()) return load;
  const fs::path file = data_dir / kFileName;
  std::error_code ec;
  // Links are not followed, so a dangling link counts as present. A status that fails for another
  // reason, such as a folder that may not be searched, is not not_found either and goes on to the
  // read.
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return load;
  // Set ahead of the checks, so that the early returns below all report unreadable.
  load.state = StoreFile::unreadable;
  auto bytes = files::read_all(file, kMaxPhoneStoreBytes);
  if (!bytes) {
    load.problem = bytes.error();
    return load;
  }
  if (!text::is_valid_utf8(*bytes)) {
    load.problem = "phone.json is not UTF-8 text";
    load.bytes = std::move(*bytes);
    return load;
  }
  auto parsed = parse_phone_store(*bytes);
  if (!parsed) {
    load.problem = parsed.error();
    load.bytes = std::move(*bytes);
    return load;
  }
  load.state = StoreFile::ok;
  load.store = std::move(*parsed);
  return load;
}

Stored read_phone_store(const fs::path& data_dir) {
  PhoneLoad load = load_phone_store(data_dir);
  // An unreadable file gives the same empty store as a missing one. Code that writes the store
  // back has to use load_phone_store to tell them apart, or it would replace the unreadable file
  // with an empty list.
  return load.state == StoreFile::ok ? std::move(load.store) : Stored{};
}

Result<void> write_phone_store(const fs::path& data_dir, const Stored& store) {
  // With an empty folder the paths below would be relative, and the file would land in the current
  // directory.
  if (data_dir.empty()) return err("there is no data folder");
  platform::make_data_dir(data_dir);  // a failure shows in the write itself
  // Both names are in the same folder because a rename can replace a file atomically only within
  // one file system.
  return files::replace_atomically_via(data_dir / kFileName, data_dir / kTempName,
                                       phone_store_text(store));
}

// One mutex for the process, built on first use. It is not recursive, so a thread that holds it
// must not lock it again, and it does not keep other processes out.
std::mutex& phone_file_lock() {
  static std::mutex m;
  return m;
}

void emit_phone_event(platform::EventSink* events) {
  // A null sink is allowed and drops the event. The payload is the JSON text null, not an empty
  // string.
  if (events != nullptr) events->emit("phone", "null");
}

}  // namespace aviary::phone
