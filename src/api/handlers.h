// The endpoints of the local tool API. Each takes toolRecordsLock for the whole of its work and
// may read files: Blocking. A handler that writes nothing leaves the reply at 200 with an
// empty body.
#pragma once

#include "api/request_common.h"

namespace launcher {

void RequestToolRegister(const ApiRequest& request, ApiReply& reply);
void RequestInstalledTools(const ApiRequest& request, ApiReply& reply);
void RequestToolUnregister(const ApiRequest& request, ApiReply& reply);
void RequestToolWorkspaceFolder(const ApiRequest& request, ApiReply& reply);
void RequestToolWorkspaceFolderLocation(const ApiRequest& request, ApiReply& reply);
void RequestToolPort(const ApiRequest& request, ApiReply& reply);
void RequestToolSaveState(const ApiRequest& request, ApiReply& reply);
void RequestToolGetCurrentState(const ApiRequest& request, ApiReply& reply);
void RequestToolGetStateHistory(const ApiRequest& request, ApiReply& reply);
void GetAllTools(const ApiRequest& request, ApiReply& reply);
// GetAllTools without waiting: false (and no reply) when toolRecordsLock is busy. Never blocks.
bool tryGetAllTools(ApiReply& reply);

// The checks and the register step after the body was decoded.
Status registerToolUpdatePUT(ApiReply& reply, const std::string& requestName,
                             const std::string& featureID, const std::string& port);

}  // namespace launcher
