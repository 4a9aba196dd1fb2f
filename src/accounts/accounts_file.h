#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

// The extra Claude Code and Codex sign-ins: accounts.json in the data folder, always read and
// written whole, and the rules for their ids and folders.
namespace aviary::accounts {

enum class AccountTool : std::uint8_t { claude, codex };

inline constexpr int kMaxAccountsPerTool = 3;

// Six accounts take well under a kilobyte. A larger accounts.json is not read: it counts as
// unreadable, is left as it is, and the writers refuse to replace it.
inline constexpr std::uint64_t kMaxAccountsFileBytes = 1024 * 1024;

struct Account {
  std::string id;  // claude-2 .. claude-4, codex-2 .. codex-4
  AccountTool tool = AccountTool::claude;
  std::int64_t added = 0;  // Unix ms; 0 when the file gives none
  std::optional<std::string> email;
  std::optional<std::string> plan;

  bool operator==(const Account&) const = default;
};

// "claude" or "codex".
std::string_view tool_name(AccountTool tool);
// "Claude Code" or "Codex".
std::string_view tool_display_name(AccountTool tool);
// Exactly "claude" or "codex".
std::optional<AccountTool> tool_from_name(std::string_view name);

// "claude" or "codex", a hyphen, then one digit from 2 to 4.
bool account_id_is_valid(std::string_view id);

// <data>/accounts/<id>; checks and creates nothing.
std::filesystem::path account_dir(const std::filesystem::path& data_dir, std::string_view id);
// The account's folder made owner-only, with the data folder and "accounts" above it: it holds
// the tool's sign-in. Made 0700 when missing, narrowed to 0700 when it is ours; the error when it
// cannot be made or is a link or another user's.
Result<std::filesystem::path> make_account_dir(const std::filesystem::path& data_dir,
                                               std::string_view id);
// Narrows the folders of the accounts there are (earlier versions made them with the umask's
// mode); makes none.
void narrow_account_dirs(const std::filesystem::path& data_dir);

// CLAUDE_CONFIG_DIR or CODEX_HOME: the one variable that points a tool at an account's folder.
std::string_view account_variable(AccountTool tool);

// The strict reading of accounts.json's text (leading U+FEFF skipped), the positional array form
// included: a repeated key, a wrong type, an unknown tool, an "added" that is not a signed 64-bit
// integer, or anything after the document fails the whole text. Records are not filtered.
Result<std::vector<Account>> parse_accounts(std::string_view text);

// The compact text, keys in the order id, tool, added, email, plan; absent ones left out.
std::string accounts_text(const std::vector<Account>& list);

// Drops records whose id is invalid, does not start with "<tool>-", or repeats an earlier one.
std::vector<Account> filter_accounts(std::vector<Account> list);

enum class FileState : std::uint8_t { missing, ok, recovered };

struct AccountsLoad {
  FileState state = FileState::missing;
  std::vector<Account> list;
  // For a recovered load: why the file was not readable, and whether the copy aside failed.
  std::string problem;
  std::optional<std::string> keep_aside_error;
};

// Receives the poll-log lines of the accounts store.
using AccountsLog = std::function<void(std::string_view line)>;

// Reads accounts.json. A file that cannot be read strictly is never taken for an empty list: its
// bytes are copied to accounts.json.bad (once per distinct content; the file itself stays) and
// the accounts are recovered from it record by record, together with every account folder that
// has a valid id, so the user keeps seeing and reading every account it held.
AccountsLoad load_accounts(const std::filesystem::path& data_dir, const AccountsLog& log = {});

// The accounts of load_accounts, filtered. Never fails.
std::vector<Account> read_accounts(const std::filesystem::path& data_dir,
                                   const AccountsLog& log = {});

// Creates the folder when missing, then replaces accounts.json atomically.
Result<void> write_accounts(const std::filesystem::path& data_dir,
                            const std::vector<Account>& list);

// The lock held around every read-modify-write of accounts.json; plain readers do not take it.
std::mutex& accounts_file_lock();

// Under the file lock: the stored email and plan replaced by the given ones (an absent one keeps
// the stored value); written only when something changed. A write failure is dropped.
void update_account_identity(const std::filesystem::path& data_dir, std::string_view id,
                             const std::optional<std::string>& email,
                             const std::optional<std::string>& plan, const AccountsLog& log = {});

// Whether one of the stored accounts is a Codex account.
bool has_codex_account(const std::filesystem::path& data_dir);

}  // namespace aviary::accounts
