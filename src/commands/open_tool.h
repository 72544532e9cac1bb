// Opening an installed tool, by version or at an additional entry point chosen by label.
// Runs on the dispatcher's task with the installed-tool catalogue it loaded. Started tools run on
// their own: nothing waits for them.
// Blocking until the tool is started; runs on the dispatcher's task.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "storage/installed_tools.h"

namespace launcher {

// Opens the tool (exact version, or the highest versionNumeric when the version is empty, or the
// entry point named by a "label=" in the rest text) and reports the outcome on standard output,
// by toast and in the log. The rest text carries the tool's arguments.
void openTool(const std::vector<Tooldetails>& installedTools, const std::string& featureId,
              const std::string& version, const std::string& restText);

// The label of the first "label=" in the rest text: the text up to the next single quote when a
// quote follows the marker, else the run of non-separator characters; every "label=" and quote
// removed from it and spaces trimmed. Empty when there is no marker or nothing after it.
std::string getToolLabelParam(std::string_view restText);

// Starts the file with the arguments split from the argument text (".exe" in any letter case) or
// opens it with the system URL handler (any other file, without the arguments), and reports the
// outcome on standard output, by toast and in the log.
void openToolExecution(const std::string& path, const std::string& title,
                       const std::string& argumentText);

// The catalogue entries a request names, in the order they are to be handled: every entry with
// exactly that feature ID and version in catalogue order; then, when no version is asked, the
// entry of that feature ID with the highest versionNumeric (the first among equals) unless it is
// already in the list. Shared by opening a tool and opening its help.
std::vector<std::size_t> chooseCatalogueEntries(const std::vector<Tooldetails>& catalogue,
                                                std::string_view featureId,
                                                std::string_view version);

// The additional entry points of the first catalogue entry with the feature ID whose name equals
// the label, ignoring letter case, in list order.
std::vector<AdditionalPaths> chooseLabelledEntryPoints(const std::vector<Tooldetails>& catalogue,
                                                       std::string_view featureId,
                                                       std::string_view label);

// The arguments of a started tool: the text split at runs of white space; quotes are plain
// characters.
std::vector<std::string> splitToolArguments(std::string_view text);

// True when the last path element (after the last "\" or "/") ends in ".exe", ignoring case.
bool hasExecutableExtension(std::string_view path);

}  // namespace launcher
