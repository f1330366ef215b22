// Inside qvdesk: what the schedulers share, and the unit-file text of the
// systemd back end (exposed for its tests).
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "tasks.h"

namespace qv::desk::detail {

// False with *error when the task cannot be scheduled as given.
bool CheckTask(const std::string& name, const DailyTask& task, std::string* error);
std::unique_ptr<TaskScheduler> MakeSystemdScheduler();

}  // namespace qv::desk::detail

namespace qv::desk::detail {

// The folder of the user's units and a task's unit name ("qv-task-" and the
// task's name with every byte but letters, digits, "_" and "." as \\xHH); empty when the name is too long.
std::string UnitFolder();
std::string UnitName(const std::string& task);

// One Exec= word: quoted, with systemd's escapes, specifiers ("%%") and,
// for arguments, its variable references ("$$") made literal. False for a
// word no Exec= line can carry (a NUL; a control character, "$", a quote
// or a backslash in the program's path).
bool QuoteExecWord(const std::string& word, bool program, std::string* out);
// The words of an Exec= value as the manager reads them (the inverse of
// QuoteExecWord); nullopt when the value is not one this system writes.
std::optional<std::vector<std::string>> SplitExecLine(const std::string& value);

}  // namespace qv::desk::detail
