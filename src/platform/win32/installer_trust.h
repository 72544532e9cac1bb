// The Authenticode check of an installer before it runs: a valid signature over the file's
// content, certificate chains to a trusted root with no revoked certificate, and, where the build
// names signers, a signer of that list.
// Blocking (reads the file, may fetch revocation lists); thread-safe.
#pragma once

#include <windows.h>
// After windows.h:
#include <wincrypt.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace launcher::platform::win32 {

// The entries of a signer list: separated by ";", blanks around each entry dropped, empty
// entries skipped.
std::vector<std::string> splitSignerList(std::string_view list);

// Whether the certificate is one of the listed signers. An entry of 40 or 64 hex digits (blanks
// and colons between them allowed, letter case ignored) is the certificate's SHA-1 or SHA-256
// thumbprint; any other entry is the common name of its subject, compared exactly. An empty
// list admits every certificate.
bool isListedSigner(PCCERT_CONTEXT certificate, const std::vector<std::string>& signers);

struct InstallerTrust {
    // The revocation server of a certificate of the chain could not be reached, so revocation
    // was not checked for it. The only revocation failure that does not stop the installer: an
    // offline machine could otherwise install nothing.
    bool revocationServerOffline = false;
};

// Verifies the installer at `path` through `file`, a handle of it open for reading, so that the
// bytes checked are those of the file the caller holds (and starts). The signers of the build
// setting apply.
Result<InstallerTrust> verifyInstaller(const std::string& path, HANDLE file);

}  // namespace launcher::platform::win32
