// The endpoints of the local tool API. Each does its work on the tool records in one operation
// of ToolRecords, which may wait for another one and read files. A handler that writes nothing
// leaves the reply at 200 with an empty body.
// Blocking, but GetAllTools; thread-safe: ToolRecords takes its lock inside each operation.
#pragma once

#include "api/request_common.h"

namespace launcher {

void RequestToolRegister(ToolRecords& records, ApiRequest& request, ApiReply& reply);
void RequestInstalledTools(ToolRecords& records, ApiRequest& request, ApiReply& reply);
void RequestToolUnregister(ToolRecords& records, ApiRequest& request, ApiReply& reply);
void RequestToolWorkspaceFolder(ToolRecords& records, ApiRequest& request, ApiReply& reply);
void RequestToolWorkspaceFolderLocation(ToolRecords& records, ApiRequest& request, ApiReply& reply);
void RequestToolPort(ToolRecords& records, ApiRequest& request, ApiReply& reply);
void RequestToolSaveState(ToolRecords& records, ApiRequest& request, ApiReply& reply);
void RequestToolGetCurrentState(ToolRecords& records, ApiRequest& request, ApiReply& reply);
void RequestToolGetStateHistory(ToolRecords& records, ApiRequest& request, ApiReply& reply);
// Answers from the published encoding of the list, without the records' lock: never blocks.
void GetAllTools(ToolRecords& records, ApiRequest& request, ApiReply& reply);

// The checks and the register step after the body was decoded.
Status registerToolUpdatePUT(ToolRecords& records, ApiReply& reply, const std::string& requestName,
                             const std::string& featureID, const std::string& port);

}  // namespace launcher
