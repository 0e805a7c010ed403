#pragma once

// `tessaly --check`: what the server would make of a settings file, told value by value
// before the server meets it. The check reads each value with the server's own reader (the
// registry file's grammar, the value buffers, LeadingNumber) and says where that reading
// differs from what the text plainly means.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_document.h"

namespace tessaly {

// One thing the server would read otherwise than written. `name` is the value's name as
// spelled in the file (empty for a line that names none); `line` its line in the file (0:
// none, as for a file that cannot be read); `text` what is wrong and what the server does
// instead. A text never quotes the value of a setting that may hold a secret.
struct SettingsProblem {
  std::size_t line = 0;
  std::string name;
  std::string text;
};

// The problems of the settings key in `document`, in file order. None when the server reads
// every value as written, also when the key is missing (every setting has its default).
std::vector<SettingsProblem> CheckSettings(const platform::RegistryDocument& document);

// CheckSettings of the file at `path`; a file that cannot be read is one problem.
std::vector<SettingsProblem> CheckSettingsFile(const std::filesystem::path& path);

// "FILE:LINE: NAME: TEXT", without the parts a problem lacks.
std::string FormatSettingsProblem(std::string_view file, const SettingsProblem& problem);

// The names of every setting the check knows, as the server spells them.
std::vector<std::string_view> CheckedSettingNames();

}  // namespace tessaly
