/*
 * Keeps accounts.json and recovers what it can when the file is damaged. A load first tries
 * parse_accounts, which is all or nothing; if that fails, the bytes are set aside, salvage_records
 * takes the records that still read, and folder_accounts adds accounts known only by their folder.
 * Both paths go through filter_accounts, so callers get well-formed, unique ids. Writers load,
 * check keep_aside_error, change the list and replace the whole file, holding accounts_file_lock()
 * throughout.
 */
#include "accounts/accounts_file.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <system_error>

#include "platform/data_folder.h"
#include "platform/poll_log.h"
#include "platform/private_dir.h"
#include "util/files.h"
#include "util/json_read.h"
#include "util/json_write.h"
#include "util/text.h"

namespace aviary::accounts {

namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr std::string_view kFileName = "accounts.json";
constexpr std::string_view kBadName = "accounts.json.bad";

// An empty AccountsLog is the default argument throughout, and calling an empty std::function
// throws, so it has to be tested before use.
void log_line(const AccountsLog& log, std::string_view line) {
  if (log) {
    log(line);
  } else {
    platform::poll_log(line);
  }
}

// The type is tested first because get<std::string>() throws on any other type, while the parsers
// here report failures through Result.
Result<std::string> string_field(const Json& v, std::string_view what) {
  if (!v.is_string()) return err(std::string(what) + " is not a string");
  return v.get<std::string>();
}

// Null and absent mean the same to callers: no value. Any other non-string is an error that fails
// the record.
Result<std::optional<std::string>> optional_string(const Json& v, std::string_view what) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = string_field(v, what);
  if (!s) return Error{s.error()};
  return std::optional<std::string>(std::move(*s));
}

Result<AccountTool> tool_field(const Json& v) {
  auto name = string_field(v, "tool");
  if (!name) return Error{name.error()};
  auto tool = tool_from_name(*name);
  if (!tool) return err("unknown tool " + *name);
  return *tool;
}

// One account, as an object or as an array in field order.
Result<Account> parse_account(const Json& v) {
  Account a;
  if (v.is_array()) {
    // Fields are positional, so a later one needs the earlier slots filled:
    // ["claude-2","claude",0,null,"max"] sets a plan without an email. Two fields are the minimum
    // because id and tool are required; the rest keep the defaults of Account.
    if (v.size() < 2 || v.size() > 5) return err("an account array needs 2 to 5 fields");
    auto id = string_field(v[0], "id");
    if (!id) return Error{id.error()};
    a.id = std::move(*id);
    auto tool = tool_field(v[1]);
    if (!tool) return Error{tool.error()};
    a.tool = *tool;
    if (v.size() > 2) {
      auto added = json::as_i64(v[2], "added");
      if (!added) return Error{added.error()};
      a.added = *added;
    }
    if (v.size() > 3) {
      auto email = optional_string(v[3], "email");
      if (!email) return Error{email.error()};
      a.email = std::move(*email);
    }
    if (v.size() > 4) {
      auto plan = optional_string(v[4], "plan");
      if (!plan) return Error{plan.error()};
      a.plan = std::move(*plan);
    }
    return a;
  }
  // Keys other than the five known ones are ignored here, and accounts_text does not write them,
  // so they vanish at the next rewrite of the file.
  if (!v.is_object()) return err("an account is not an object");
  if (!v.contains("id")) return err("an account has no id");
  if (!v.contains("tool")) return err("an account has no tool");
  auto id = string_field(v["id"], "id");
  if (!id) return Error{id.error()};
  a.id = std::move(*id);
  auto tool = tool_field(v["tool"]);
  if (!tool) return Error{tool.error()};
  a.tool = *tool;
  if (v.contains("added")) {
    auto added = json::get_i64(v, "added");
    if (!added) return Error{added.error()};
    a.added = *added;
  }
  // Each key is paired with a pointer into the local account, so both optional texts share one
  // check. A missing key leaves its field empty.
  for (auto [key, field] : {std::pair{"email", &a.email}, std::pair{"plan", &a.plan}}) {
    if (!v.contains(key)) continue;
    auto text = optional_string(v[key], key);
    if (!text) return Error{text.error()};
    *field = std::move(*text);
  }
  return a;
}

// One bad record fails the whole list, which sends load_accounts to recovery; the record-by-record
// tolerance lives in salvage_records.
Result<std::vector<Account>> parse_list(const Json& list) {
  if (!list.is_array()) return err("list is not an array");
  std::vector<Account> out;
  for (const Json& item : list) {
    auto a = parse_account(item);
    if (!a) return Error{a.error()};
    out.push_back(std::move(*a));
  }
  return out;
}

// What a broken file still tells: every record that reads on its own.
std::vector<Account> salvage_records(std::string_view text) {
  // Leniently: the first document counts, whatever follows it, and repeated keys keep the last.
  std::optional<Json> doc;
  try {
    // Extracting from a stream stops after the first complete document, so trailing bytes that
    // make the strict parse fail do no harm here.
    std::istringstream in{std::string(text::skip_boms(text))};
    Json parsed;
    in >> parsed;
    doc = std::move(parsed);
  } catch (const Json::exception&) {
    return {};
  }
  // Points into doc, so doc must stay alive and unmoved until the loop below is done. The two
  // tests cover the same root forms as parse_accounts: an object with "list", or an array whose
  // single element is the list.
  const Json* list = nullptr;
  if (doc->is_object() && doc->contains("list")) list = &(*doc)["list"];
  if (doc->is_array() && doc->size() == 1) list = &(*doc)[0];
  if (list == nullptr || !list->is_array()) return {};
  std::vector<Account> out;
  for (const Json& item : *list) {
    if (auto a = parse_account(item)) {
      out.push_back(std::move(*a));
      continue;
    }
    // A record with a broken field still names its account; keep what reads.
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
    Account a;
    a.id = item["id"].get<std::string>();
    // The tool comes from the id, since the "tool" field may be the broken one:
    // {"id":"codex-3","tool":7} has its hyphen at 5, giving "codex". An id without a known prefix
    // is skipped; a bad suffix such as "codex-9" passes here and is dropped later by
    // filter_accounts.
    const auto tool = tool_from_name(std::string_view(a.id).substr(0, a.id.find('-')));
    if (!tool) continue;
    a.tool = *tool;
    // From here on an unusable value costs only its own field: "added" falls back to 0, email and
    // plan stay absent.
    if (auto added = item.find("added"); added != item.end())
      a.added = json::as_i64(*added, "added").value_or(0);
    if (auto email = item.find("email"); email != item.end() && email->is_string())
      a.email = email->get<std::string>();
    if (auto plan = item.find("plan"); plan != item.end() && plan->is_string())
      a.plan = plan->get<std::string>();
    out.push_back(std::move(a));
  }
  return out;
}

// Folders under <data>/accounts whose names are account ids: account_add makes the folder
// before it stores the record, so these are accounts that a broken file may have lost.
std::vector<Account> folder_accounts(const fs::path& data_dir) {
  std::vector<Account> out;
  std::error_code ec;
  // A missing or unopenable folder sets ec and yields no accounts instead of throwing.
  fs::directory_iterator it(data_dir / "accounts", ec);
  if (ec) return out;
  for (const auto& entry : it) {
    std::error_code kind_ec;
    // is_directory follows links, so a link to a folder would pass it; the second test keeps links
    // out.
    if (!entry.is_directory(kind_ec) || entry.is_symlink(kind_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (!account_id_is_valid(name)) continue;
    Account a;
    a.id = name;
    // The name has already passed account_id_is_valid, so whatever does not start with "codex"
    // starts with "claude".
    a.tool = name.starts_with("codex") ? AccountTool::codex : AccountTool::claude;
    out.push_back(std::move(a));
  }
  // Directory order is unspecified; sorting by id gives recovered accounts the same order on every
  // load.
  std::sort(out.begin(), out.end(), [](const Account& x, const Account& y) { return x.id < y.id; });
  return out;
}

// Copies the broken bytes aside unless accounts.json.bad already holds exactly them.
std::optional<std::string> keep_aside(const fs::path& data_dir, std::string_view bytes,
                                      const AccountsLog& log) {
  // Returns the error text on failure and nullopt on success. The log line is written only when a
  // new copy was made, so repeated loads of the same broken file do not repeat it.
  auto kept = files::keep_aside(data_dir / kBadName, bytes);
  if (!kept) return kept.error();
  if (*kept) log_line(log, "accounts.json was not readable; kept as accounts.json.bad");
  return std::nullopt;
}

}  // namespace

// This name is also the stored "tool" value and the id prefix, so changing it would orphan
// existing records and folders. Every value but claude maps to codex, here as in tool_display_name
// and account_variable; a third tool needs its own case in each, and in tool_from_name and
// folder_accounts.
std::string_view tool_name(AccountTool tool) {
  return tool == AccountTool::claude ? "claude" : "codex";
}

std::string_view tool_display_name(AccountTool tool) {
  return tool == AccountTool::claude ? "Claude Code" : "Codex";
}

std::optional<AccountTool> tool_from_name(std::string_view name) {
  if (name == "claude") return AccountTool::claude;
  if (name == "codex") return AccountTool::codex;
  return std::nullopt;
}

// Splits at the first hyphen: "codex-3" gives "codex" and "3" and passes, while "claude-1",
// "claude-10" and "claude-2-x" fail on the suffix. The digits 2 to 4 allow three ids per tool,
// matching kMaxAccountsPerTool, so the two must change together.
bool account_id_is_valid(std::string_view id) {
  const auto hyphen = id.find('-');
  if (hyphen == std::string_view::npos || !tool_from_name(id.substr(0, hyphen))) return false;
  const std::string_view suffix = id.substr(hyphen + 1);
  return suffix.size() == 1 && suffix[0] >= '2' && suffix[0] <= '4';
}

fs::path account_dir(const fs::path& data_dir, std::string_view id) {
  return data_dir / "accounts" / std::string(id);
}

Result<fs::path> make_account_dir(const fs::path& data_dir, std::string_view id) {
  platform::make_data_dir(data_dir);
  // The parent comes first, and its failure ends the call, so no account folder is made under an
  // "accounts" that could not be made private.
  if (auto folder = platform::ensure_private_dir(data_dir / "accounts"); !folder) {
    return Error{folder.error()};
  }
  return platform::ensure_private_dir(account_dir(data_dir, id));
}

void narrow_account_dirs(const fs::path& data_dir) {
  // An empty path would turn "accounts" into a folder relative to the working directory.
  if (data_dir.empty()) return;
  std::error_code ec;
  // symlink_status does not follow links, so an "accounts" that is itself a link is left alone, as
  // is a missing one.
  if (!fs::is_directory(fs::symlink_status(data_dir / "accounts", ec))) return;
  (void)platform::ensure_private_dir(data_dir / "accounts");
  for (const Account& a : folder_accounts(data_dir)) {
    (void)platform::ensure_private_dir(account_dir(data_dir, a.id));
  }
}

std::string_view account_variable(AccountTool tool) {
  return tool == AccountTool::claude ? "CLAUDE_CONFIG_DIR" : "CODEX_HOME";
}

Result<std::vector<Account>> parse_accounts(std::string_view text) {
  auto doc = json::parse_strict(text::skip_boms(text));
  if (!doc) return Error{doc.error()};
  // The array form wraps the list once more: [[["claude-2","claude"]]] is a root holding a list of
  // one account. An empty root array, like an object without "list", is a valid file with no
  // accounts, not a broken one.
  if (doc->is_array()) {
    if (doc->empty()) return std::vector<Account>{};
    if (doc->size() > 1) return err("the root array holds more than the list");
    return parse_list((*doc)[0]);
  }
  if (!doc->is_object()) return err("the root is not an object");
  if (!doc->contains("list")) return std::vector<Account>{};
  return parse_list((*doc)["list"]);
}

std::string accounts_text(const std::vector<Account>& list) {
  // OrderedJson keeps insertion order, so the order of the assignments below is the order of the
  // keys in the file.
  json::OrderedJson items = json::OrderedJson::array();
  for (const Account& a : list) {
    json::OrderedJson item = json::OrderedJson::object();
    item["id"] = a.id;
    item["tool"] = std::string(tool_name(a.tool));
    item["added"] = a.added;
    if (a.email) item["email"] = *a.email;
    if (a.plan) item["plan"] = *a.plan;
    items.push_back(std::move(item));
  }
  json::OrderedJson root = json::OrderedJson::object();
  root["list"] = std::move(items);
  return json::write(root);
}

// The first record with an id wins. The prefix test catches a tool that contradicts its id:
// "claude-2" stored with tool codex lacks "codex-" and is dropped. At most six distinct ids can
// pass, so the linear search stays short.
std::vector<Account> filter_accounts(std::vector<Account> list) {
  std::vector<Account> out;
  for (Account& a : list) {
    if (!account_id_is_valid(a.id)) continue;
    if (!a.id.starts_with(std::string(tool_name(a.tool)) + "-")) continue;
    const bool seen =
        std::any_of(out.begin(), out.end(), [&](const Account& o) { return o.id == a.id; });
    if (!seen) out.push_back(std::move(a));
  }
  return out;
}

AccountsLoad load_accounts(const fs::path& data_dir, const AccountsLog& log) {
  AccountsLoad load;
  if (data_dir.empty()) return load;
  const fs::path file = data_dir / kFileName;
  std::error_code ec;
  // Looks at the entry itself, so a dangling link counts as present and ends in recovery rather
  // than passing for a missing file.
  if (!fs::exists(fs::symlink_status(file, ec))) return load;
  auto bytes = files::read_all(file, kMaxAccountsFileBytes);
  if (bytes) {
    auto parsed = parse_accounts(*bytes);
    if (parsed) {
      load.state = FileState::ok;
      load.list = filter_accounts(std::move(*parsed));
      return load;
    }
    // Salvage runs even when the copy aside failed: the accounts stay visible, while
    // keep_aside_error tells writers not to replace the file.
    load.problem = parsed.error();
    load.keep_aside_error = keep_aside(data_dir, *bytes, log);
    load.list = salvage_records(*bytes);
  } else {
    // Unreadable bytes cannot be copied aside; writers then refuse (see keep_aside_error).
    load.problem = bytes.error();
    load.keep_aside_error = bytes.error();
  }
  load.state = FileState::recovered;
  load.list = filter_accounts(std::move(load.list));
  // Folder accounts carry only id and tool, so a record from the file takes precedence. With
  // claude-2 salvaged and folders claude-2 and codex-3, only codex-3 is added.
  for (Account& a : folder_accounts(data_dir)) {
    const bool known = std::any_of(load.list.begin(), load.list.end(),
                                   [&](const Account& o) { return o.id == a.id; });
    if (!known) load.list.push_back(std::move(a));
  }
  return load;
}

std::vector<Account> read_accounts(const fs::path& data_dir, const AccountsLog& log) {
  return load_accounts(data_dir, log).list;
}

// Takes no lock and replaces the whole file: the caller must hold accounts_file_lock() from its
// load up to this call, or a change made in between is lost, and any account not in the list
// disappears from the file.
Result<void> write_accounts(const fs::path& data_dir, const std::vector<Account>& list) {
  platform::make_data_dir(data_dir);  // a failure shows in the write itself
  return files::replace_atomically(data_dir / kFileName, accounts_text(list));
}

std::mutex& accounts_file_lock() {
  static std::mutex lock;
  return lock;
}

void update_account_identity(const fs::path& data_dir, std::string_view id,
                             const std::optional<std::string>& email,
                             const std::optional<std::string>& plan, const AccountsLog& log) {
  // std::mutex is not recursive, so a caller must not already hold this lock. It spans both the
  // load and the write.
  std::lock_guard hold(accounts_file_lock());
  AccountsLoad load = load_accounts(data_dir, log);
  // A broken file whose bytes are not safe aside is never replaced.
  if (load.keep_aside_error) return;
  auto it = std::find_if(load.list.begin(), load.list.end(),
                         [&](const Account& a) { return a.id == id; });
  // An id that is no longer stored is ignored, so a late identity result cannot bring back a
  // removed account.
  if (it == load.list.end()) return;
  std::optional<std::string> new_email = email ? email : it->email;
  std::optional<std::string> new_plan = plan ? plan : it->plan;
  // Unchanged values end here, which also means a recovered file stays as it is on disk until some
  // value really changes.
  if (new_email == it->email && new_plan == it->plan) return;
  it->email = std::move(new_email);
  it->plan = std::move(new_plan);
  (void)write_accounts(data_dir, load.list);
}

// Reads the file afresh on each call and counts recovered accounts too, including those known only
// by their folder.
bool has_codex_account(const fs::path& data_dir) {
  const auto list = read_accounts(data_dir);
  return std::any_of(list.begin(), list.end(),
                     [](const Account& a) { return a.tool == AccountTool::codex; });
}

}  // namespace aviary::accounts
