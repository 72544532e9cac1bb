/*
 * Turns a request (feature ID, version, rest text) into started programs or opened documents.
 * openTool takes one of two routes: a "label=" marker in the rest text selects additional entry
 * points by name, anything else selects catalogue entries by version and passes the rest text on
 * as arguments. Both routes end in openToolExecution, which checks that the path exists, chooses
 * between starting a program and the URL handler, and reports the result. The choosers, the label
 * reader and the argument splitter have no side effects.
 */
#include "commands/open_tool.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/product.h"
#include "base/text.h"
#include "commands/command_text.h"
#include "platform/files.h"
#include "platform/notification.h"
#include "platform/output.h"
#include "platform/process.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr std::string_view kLabelMarker = "label=";
constexpr std::string_view kExecutableExtension = ".exe";
// The operating-system word of log texts; the Linux build stands in for the Windows program.
constexpr std::string_view kOsName = "windows";

constexpr std::string_view kTitleError = "Error";
constexpr std::string_view kNotFound = "FeatureId or Version not found or invalid tool label";
constexpr std::string_view kNotFoundToast =
    "Feature ID or Version or Label not found to open the tool";
constexpr std::string_view kNoFilePath = "Tool open failed due to not specify file path.";

// Leaves out the vertical tab that isArgumentSpace accepts, so an unquoted label may contain one.
bool isLabelSeparator(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Compares plain characters instead of asking the locale, so the bytes of a UTF-8 character are
// not taken for white space.
bool isArgumentSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Works in one pass from left to right and does not search the joined result again. The text to
// remove must not be empty, or the loop would stop advancing.
std::string removeAll(std::string text, std::string_view what) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        from = at + what.size();
    }
    out.append(text, from);
    return out;
}

// Builds the log form of the arguments: "-a" and "b" give "[-a b]", no arguments give "[]".
std::string joinArguments(const std::vector<std::string>& arguments) {
    std::string joined = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            joined += ' ';
        }
        joined += arguments[i];
    }
    joined += ']';
    return joined;
}

// Opens one catalogue entry at its executable path, else at its path.
void openEntry(const Tooldetails& entry, const std::string& restText) {
    // Trimming serves the test alone, so a path of only spaces counts as unset while a real one is
    // handed on as stored. Once ExePath is set, Path is not tried, even if the file turns out to
    // be missing.
    if (!trimSpaces(entry.ExePath).empty()) {
        openToolExecution(entry.ExePath, entry.Title, restText);
    } else if (!trimSpaces(entry.Path).empty()) {
        openToolExecution(entry.Path, entry.Title, restText);
    } else {
        printLine(kNoFilePath);
        (void)showNotification(
            kTitleError, "Failed to open tool: " + entry.Title + ". Tool path is not specified");
    }
}

}  // namespace

std::string getToolLabelParam(std::string_view restText) {
    std::size_t marker = restText.find(kLabelMarker);
    if (marker == std::string_view::npos) {
        return {};
    }
    // The marker is matched wherever it first occurs, even inside a longer word: "mylabel=x" gives
    // "x".
    std::size_t valueBegin = marker + kLabelMarker.size();
    std::size_t matchEnd = valueBegin;
    // A quoted label runs to the next quote on the same line; otherwise the label is the run of
    // non-separator characters, quotes included.
    bool quoted = false;
    if (valueBegin < restText.size() && restText[valueBegin] == '\'') {
        std::size_t close = restText.find('\'', valueBegin + 1);
        std::size_t lineEnd = restText.find('\n', valueBegin + 1);
        // A quote that closes on a later line, or not at all, does not count. "label='My Tool"
        // then falls to the unquoted rule, stops at the space and gives "My".
        if (close != std::string_view::npos &&
            (lineEnd == std::string_view::npos || close < lineEnd)) {
            matchEnd = close + 1;
            quoted = true;
        }
    }
    if (!quoted) {
        while (matchEnd < restText.size() && !isLabelSeparator(restText[matchEnd])) {
            ++matchEnd;
        }
    }
    std::string match(restText.substr(marker, matchEnd - marker));
    // The match still holds the marker and its quotes. "label='My Tool' -x" is cut to "label='My
    // Tool'" and becomes "My Tool"; an unquoted "label=it's" becomes "its".
    return trimSpaces(removeAll(removeAll(std::move(match), kLabelMarker), "'"));
}

// Quotes do not group words: the text -a "b c" gives three arguments, -a then "b then c".
std::vector<std::string> splitToolArguments(std::string_view text) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isArgumentSpace(text[i])) {
            ++i;
        }
        std::size_t begin = i;
        while (i < text.size() && !isArgumentSpace(text[i])) {
            ++i;
        }
        // False only when trailing white space, or nothing, was left; without the test an empty
        // last argument would be added.
        if (i > begin) {
            arguments.emplace_back(text.substr(begin, i - begin));
        }
    }
    return arguments;
}

// The dot is looked for in the last path element alone, so "C:\app.exe\readme" is no program. The
// last dot counts, so "setup.exe.bak" is none either.
bool hasExecutableExtension(std::string_view path) {
    std::size_t separator = path.find_last_of("\\/");
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos &&
           equalsIgnoreCase(name.substr(dot), kExecutableExtension);
}

// For an empty version, exact matches and the highest number can differ. With entry 0 (version "",
// number 1) and entry 1 (version "2.0", number 2), the loop puts 0 in the list and ends with 1 as
// highest, so the result is 0, 1 and both are handled.
std::vector<std::size_t> chooseCatalogueEntries(const std::vector<Tooldetails>& catalogue,
                                                std::string_view featureId,
                                                std::string_view version) {
    std::vector<std::size_t> chosen;
    std::optional<std::size_t> highest;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const Tooldetails& entry = catalogue[i];
        if (entry.FeatureID != featureId) {
            continue;
        }
        if (entry.Version == version) {
            chosen.push_back(i);
        }
        // The optional tells "none found yet" from a number of 0. The strict comparison keeps the
        // earlier entry on a tie.
        if (version.empty() &&
            (!highest || entry.VersionNumeric > catalogue[*highest].VersionNumeric)) {
            highest = i;
        }
    }
    // An entry without a version is both an exact match and a candidate; it is handled once.
    if (highest && std::ranges::find(chosen, *highest) == chosen.end()) {
        chosen.push_back(*highest);
    }
    return chosen;
}

std::vector<AdditionalPaths> chooseLabelledEntryPoints(const std::vector<Tooldetails>& catalogue,
                                                       std::string_view featureId,
                                                       std::string_view label) {
    std::vector<AdditionalPaths> matched;
    // Later entries with the same feature ID are not consulted, even when this one has no matching
    // entry point.
    auto entry = std::ranges::find(catalogue, featureId, &Tooldetails::FeatureID);
    if (entry == catalogue.end()) {
        return matched;
    }
    for (const auto& point : entry->AdditionalPaths) {
        if (equalsIgnoreCase(point.Name, label)) {
            // The search goes on after a match, so entry points sharing a name are all returned.
            matched.push_back(point);
        }
    }
    return matched;
}

// With a label the version is ignored and the entry points start without arguments; without one
// the whole rest text becomes the arguments.
void openTool(const std::vector<Tooldetails>& installedTools, const std::string& featureId,
              const std::string& version, const std::string& restText) {
    bool opened = false;
    if (!trimSpaces(restText).empty() && restText.find(kLabelMarker) != std::string::npos) {
        std::string label = getToolLabelParam(restText);
        // A marker without a value ends the request here: nothing is started and no message is
        // given.
        if (label.empty()) {
            return;
        }
        for (const auto& point : chooseLabelledEntryPoints(installedTools, featureId, label)) {
            openToolExecution(point.Path, point.Name, "");
            opened = true;
        }
    } else {
        for (std::size_t index : chooseCatalogueEntries(installedTools, featureId, version)) {
            openEntry(installedTools[index], restText);
            opened = true;
        }
    }
    // The flag records that something was chosen, not that it started. openToolExecution reports
    // its own failures, so this message is kept for requests that matched nothing.
    if (!opened) {
        printLine(kNotFound);
        (void)showNotification(kTitleError, kNotFoundToast);
    }
}

void openToolExecution(const std::string& path, const std::string& title,
                       const std::string& argumentText) {
    std::vector<std::string> arguments = splitToolArguments(argumentText);
    addLogInfo("Executing " + path + " " + joinArguments(arguments), kLogInfo);

    const auto status = platform::entryKind(path);
    // A failed lookup is treated like a missing file, so nothing is started unless the path is
    // known to exist.
    if (!status || *status == platform::EntryKind::missing) {
        (void)showNotification(
            kTitleError,
            "Starting " + title + " failed.\nFile not found in the desired location to start.");
        printText("Failed to open tool " + title + ". File not found in the desired location.");
        addLogInfo("Starting \"" + title + "\" failed. File not found in the \"" + path + "\".",
                   kLogError);
        return;
    }

    // The arguments reach programs only. For any other file they appear in the log line above but
    // are not passed to the handler.
    Status started = hasExecutableExtension(path) ? platform::startProgram(path, arguments)
                                                  : platform::openWithUrlHandler(path);
    if (!started) {
        printLine("Unable to start " + title + " from the file location: " + path);
        addLogInfo("Unable to start \"" + title + "\" from the file location: \"" + path +
                       "\", Reason: \"" + started.error().text + "\" in \"" + std::string(kOsName) +
                       "\"",
                   kLogError);
        (void)showNotification(kTitleError, "Failed to open the tool: " + title);
        return;
    }
    printLine("Opening tool: " + title + " :: from location: " + path);
    (void)showNotification(productName, "Opening tool: " + title);
}

}  // namespace launcher
