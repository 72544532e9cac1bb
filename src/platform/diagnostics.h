// Failures the platform meets where no caller waits for a result (the tray's window thread, an
// installer's start): handed to the sink the application sets, which writes them to its log.
// Never blocks beyond the sink's own write; thread-safe once start-up has set the sink.
#pragma once

#include <functional>
#include <string_view>

namespace launcher::platform {

enum class DiagnosticKind { Info, Warning, Error };

using DiagnosticSink = std::function<void(std::string_view message, DiagnosticKind kind)>;

// Sets the sink; start-up calls it once before any other thread runs.
void setDiagnosticSink(DiagnosticSink sink);

// Hands the message to the sink; dropped when none is set.
void reportDiagnostic(std::string_view message, DiagnosticKind kind);

}  // namespace launcher::platform
