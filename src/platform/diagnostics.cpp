#include "platform/diagnostics.h"

#include <utility>

namespace launcher::platform {

namespace {

// Set once at start-up, before other threads run; read-only afterwards.
DiagnosticSink diagnosticSink;

}  // namespace

void setDiagnosticSink(DiagnosticSink sink) {
    diagnosticSink = std::move(sink);
}

void reportDiagnostic(std::string_view message, DiagnosticKind kind) {
    if (diagnosticSink) {
        diagnosticSink(message, kind);
    }
}

}  // namespace launcher::platform
