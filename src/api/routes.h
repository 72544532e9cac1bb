// The route table: which endpoint answers a method and a path, and the feature ID the path
// names where the route's pattern has a {featureid} segment.
// Pure functions: never block; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "api/request_common.h"

namespace launcher {

using Handler = void (*)(ToolRecords&, ApiRequest&, ApiReply&);

// Where an endpoint runs: one that answers from memory never blocks and runs on the I/O thread;
// one that takes the records' lock or touches the disk runs on the worker.
enum class Runs { fromMemory, onWorker };

struct Route {
    std::string_view method;
    std::string_view pattern;  // "/"-separated segments; {featureid} takes any non-empty one
    Handler handler;
    Runs runs = Runs::onWorker;
};

struct RouteMatch {
    const Route* route = nullptr;  // nullptr: no route takes this method on this path
    bool pathKnown = false;        // a route takes the path, with another method (405, not 404)
    std::string featureID;         // what the route's {featureid} segment took; else empty
};

// The first route of the table whose pattern fits the path and whose method is `method`. The
// path is the clean, percent-decoded one, so a captured feature ID is decoded too.
RouteMatch findRoute(std::string_view method, std::string_view path);

}  // namespace launcher
