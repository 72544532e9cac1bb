#include "platform/win32/installer_trust.h"

// After windows.h:
#include <softpub.h>
#include <wintrust.h>

#include <cctype>

#include "base/text.h"
#include "build_settings.h"
#include "platform/crypto.h"
#include "platform/win32/wide.h"

namespace launcher::platform::win32 {

namespace {

constexpr DWORD kUntrusted = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                             CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC;
constexpr DWORD kRevocationUnknown =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// The hex digits of a thumbprint entry in lower case, or empty when the entry is no thumbprint.
std::string thumbprintDigits(std::string_view entry) {
    std::string digits;
    for (const char c : entry) {
        if (c == ' ' || c == ':') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return {};
        }
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits.size() == 40 || digits.size() == 64 ? digits : std::string();
}

std::string hex(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0f];
    }
    return out;
}

std::string sha1Thumbprint(PCCERT_CONTEXT certificate) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!::CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size) ||
        size != sizeof hash) {
        return {};
    }
    return hex(hash, size);
}

std::string sha256Thumbprint(PCCERT_CONTEXT certificate) {
    auto digest = sha256(std::string_view(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                          certificate->cbCertEncoded));
    return digest ? hex(digest->data(), digest->size()) : std::string();
}

std::string commonName(PCCERT_CONTEXT certificate) {
    const DWORD size = ::CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0,
                                            const_cast<char*>(szOID_COMMON_NAME), nullptr, 0);
    if (size <= 1) {
        return {};
    }
    std::wstring name(size, L'\0');
    ::CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME),
                         name.data(), size);
    name.resize(size - 1);
    return toUtf8(name);
}

std::string reasonOf(LONG result) {
    switch (static_cast<DWORD>(result)) {
        case static_cast<DWORD>(TRUST_E_NOSIGNATURE):
        case static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN):
        case static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN):
            return "the file carries no signature";
        case static_cast<DWORD>(TRUST_E_BAD_DIGEST):
            return "the file was changed after it was signed";
        case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
        case static_cast<DWORD>(CERT_E_CHAINING):
            return "the signature does not chain to a trusted root";
        case static_cast<DWORD>(CERT_E_REVOKED):
        case static_cast<DWORD>(CRYPT_E_REVOKED):
            return "a certificate of the signature has been revoked";
        default:
            return errorText(static_cast<DWORD>(result));
    }
}

bool isRevocationFailure(LONG result) {
    return result == CERT_E_REVOCATION_FAILURE || result == CRYPT_E_REVOCATION_OFFLINE ||
           result == CRYPT_E_NO_REVOCATION_CHECK;
}

// The chain of one signer's certificate, built again with revocation checked on every
// certificate below the root (a root is trusted by being in the store; nothing above it could
// revoke it), at the time the signature is verified for (its timestamp, when it has one).
// WinVerifyTrust already does this on Windows; some implementations of it (Wine) skip the
// revocation check and accept chains that are partial or end in an unknown root, so the
// decision is taken here from this chain and the one the verification built.
DWORD chainStatus(const CRYPT_PROVIDER_SGNR& signer) {
    if (signer.pChainContext == nullptr || signer.csCertChain == 0 ||
        signer.pasCertChain[0].pCert == nullptr) {
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    }
    const PCCERT_CONTEXT leaf = signer.pasCertChain[0].pCert;
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    FILETIME when = signer.sftVerifyAsOf;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, leaf, &when, leaf->hCertStore, &parameters,
                                   CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr,
                                   &chain)) {
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    }
    // Revocation is taken from the chain built here; every other finding from both.
    const DWORD status = chain->TrustStatus.dwErrorStatus |
                         (signer.pChainContext->TrustStatus.dwErrorStatus & ~kRevocationUnknown);
    ::CertFreeCertificateChain(chain);
    return status;
}

}  // namespace

std::vector<std::string> splitSignerList(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        const auto end = list.find(';');
        std::string entry(trim(list.substr(0, end), " \t"));
        if (!entry.empty()) {
            out.push_back(std::move(entry));
        }
        if (end == std::string_view::npos) {
            break;
        }
        list.remove_prefix(end + 1);
    }
    return out;
}

bool isListedSigner(PCCERT_CONTEXT certificate, const std::vector<std::string>& signers) {
    if (signers.empty()) {
        return true;
    }
    const std::string name = commonName(certificate);
    for (const auto& entry : signers) {
        const std::string digits = thumbprintDigits(entry);
        if (digits.empty()) {
            if (!name.empty() && entry == name) {
                return true;
            }
        } else if (digits == (digits.size() == 40 ? sha1Thumbprint(certificate)
                                                  : sha256Thumbprint(certificate))) {
            return true;
        }
    }
    return false;
}

Result<InstallerTrust> verifyInstaller(const std::string& path, HANDLE file) {
    const std::wstring widePath = toWide(path);
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = widePath.c_str();
    fileInfo.hFile = file;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // Revocation of every certificate of the chain below the root, fetched from the network when
    // the cache does not have it (no cache-only retrieval).
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::string reason;
    InstallerTrust trust;
    // A revocation failure is looked at below, from the chains: only an offline revocation
    // server is forgiven.
    if (result != ERROR_SUCCESS && !isRevocationFailure(result)) {
        reason = reasonOf(result);
    } else if (const CRYPT_PROVIDER_DATA* provider =
                   ::WTHelperProvDataFromStateData(data.hWVTStateData);
               provider == nullptr || provider->csSigners == 0) {
        reason = reasonOf(TRUST_E_NOSIGNATURE);
    } else {
        const auto signers = splitSignerList(build::kInstallerSigners);
        for (DWORD i = 0; reason.empty() && i < provider->csSigners; ++i) {
            const CRYPT_PROVIDER_SGNR& signer = provider->pasSigners[i];
            const DWORD status = chainStatus(signer);
            if ((status & kUntrusted) != 0) {
                reason = reasonOf(CERT_E_UNTRUSTEDROOT);
            } else if ((status & CERT_TRUST_IS_REVOKED) != 0) {
                reason = reasonOf(CERT_E_REVOKED);
            } else if ((status & kRevocationUnknown) == CERT_TRUST_REVOCATION_STATUS_UNKNOWN) {
                reason = "the revocation of a certificate of the signature cannot be checked";
            } else if (!isListedSigner(signer.pasCertChain[0].pCert, signers)) {
                reason = "the signer is not one of the publishers this program accepts";
            } else if ((status & CERT_TRUST_IS_OFFLINE_REVOCATION) != 0) {
                trust.revocationServerOffline = true;
            }
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (!reason.empty()) {
        return fail("signature check of " + path + " failed: " + reason);
    }
    return trust;
}

}  // namespace launcher::platform::win32
