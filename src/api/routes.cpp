/*
 * Maps a method and a clean path to an endpoint by trying a constant table from top to bottom.
 * matchPath compares a pattern and a path segment by segment and yields the captured feature ID,
 * while findRoute adds the method test and remembers whether the path alone was known.
 */
#include "api/routes.h"

#include <array>
#include <optional>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kFeatureIdSegment = "{featureid}";

// Tried in order; the first route whose path and method match handles the request.
constexpr std::array kRoutes = {
    Route{"PUT", "/gearloft-service/register", RequestToolRegister},
    Route{"GET", "/gearloft-service/installedTools", RequestInstalledTools},
    Route{"DELETE", "/gearloft-service/register/{featureid}", RequestToolUnregister},
    Route{"POST", "/gearloft-service/workspace", RequestToolWorkspaceFolder},
    Route{"GET", "/gearloft-service/workspace/{featureid}", RequestToolWorkspaceFolderLocation},
    Route{"GET", "/gearloft-service/port/{featureid}", RequestToolPort},
    Route{"POST", "/gearloft-service/state/{featureid}", RequestToolSaveState},
    Route{"GET", "/gearloft-service/state/{featureid}/current", RequestToolGetCurrentState},
    Route{"GET", "/gearloft-service/state/{featureid}/history", RequestToolGetStateHistory},
    Route{"GET", "/gearloft-service/register/allTools", GetAllTools, Runs::fromMemory},
};

// The path's segment that the pattern's {featureid} takes (empty for a pattern without one), or
// std::nullopt when the path does not fit the pattern.
std::optional<std::string_view> matchPath(std::string_view pattern, std::string_view path) {
    std::string_view featureID;
    while (true) {
        const std::size_t patternEnd = pattern.find('/');
        const std::size_t pathEnd = path.find('/');
        const std::string_view patternPiece = pattern.substr(0, patternEnd);
        const std::string_view pathPiece = path.substr(0, pathEnd);
        // The placeholder is tested first, so it takes any text but an empty one;
        // "/gearloft-service/port/" therefore fits no route.
        if (patternPiece == kFeatureIdSegment) {
            if (pathPiece.empty()) {
                return std::nullopt;
            }
            featureID = pathPiece;
        } else if (patternPiece != pathPiece) {
            return std::nullopt;
        }
        // Both sides must run out at the same segment. "/gearloft-service/state/T1" ends while the
        // "current" pattern still has a piece left, so it does not fit.
        if (patternEnd == std::string_view::npos || pathEnd == std::string_view::npos) {
            if (patternEnd != pathEnd) {
                return std::nullopt;
            }
            return featureID;
        }
        pattern.remove_prefix(patternEnd + 1);
        path.remove_prefix(pathEnd + 1);
    }
}

}  // namespace

RouteMatch findRoute(std::string_view method, std::string_view path) {
    RouteMatch match;
    for (const Route& candidate : kRoutes) {
        const std::optional<std::string_view> featureID = matchPath(candidate.pattern, path);
        if (!featureID) {
            continue;
        }
        // The search goes on after a path match with another method. GET on
        // "/gearloft-service/register/allTools" first fits the DELETE pattern with "allTools" as
        // feature ID, then reaches its own route.
        match.pathKnown = true;
        if (candidate.method == method) {
            match.route = &candidate;
            // Copies the captured segment, which so far is only a view into the caller's path.
            match.featureID = *featureID;
            return match;
        }
    }
    return match;
}

}  // namespace launcher
