// The registered-tool table: registrations in memory and in registeredToolInfo.json.
#pragma once

namespace launcher {

// The start-up load; main runs it as a counted task.
void readToolRegisteredInfoToJSON();

}  // namespace launcher
