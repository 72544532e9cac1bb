#include "platform/win32/installer_trust.h"

// After windows.h:
#include <softpub.h>
#include <wintrust.h>

#include <cctype>
#include <cstdio>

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
// Findings of a chain that do not stop an installer: revocation left unchecked (decided on its
// own, below), and a certificate valid beyond its issuer, which Windows no longer reports and
// which is no fault.
constexpr DWORD kNotAnError = kRevocationUnknown | CERT_TRUST_IS_NOT_TIME_NESTED;

constexpr std::string_view kNotTimeValid =
    "a certificate of the signature has expired or is not yet valid, and the signature has no "
    "timestamp from its time of validity";
constexpr std::string_view kWrongUsage = "a certificate of the signature is not for code signing";
constexpr std::string_view kDistrusted = "a certificate of the signature is explicitly distrusted";
constexpr std::string_view kNotCertificateAuthority =
    "a certificate that issued another of the signature is no certificate authority";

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

std::string sha1Thumbprint(PCCERT_CONTEXT certificate) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!::CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size) ||
        size != sizeof hash) {
        return {};
    }
    return toHex(std::span<const std::uint8_t>(hash, size));
}

std::string sha256Thumbprint(PCCERT_CONTEXT certificate) {
    auto digest = sha256(std::string_view(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                          certificate->cbCertEncoded));
    return digest ? toHex(*digest) : std::string();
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
        case static_cast<DWORD>(CERT_E_EXPIRED):
            return std::string(kNotTimeValid);
        case static_cast<DWORD>(CERT_E_WRONG_USAGE):
            return std::string(kWrongUsage);
        case static_cast<DWORD>(TRUST_E_EXPLICIT_DISTRUST):
            return std::string(kDistrusted);
        case static_cast<DWORD>(TRUST_E_BASIC_CONSTRAINTS):
            return std::string(kNotCertificateAuthority);
        default:
            return errorText(static_cast<DWORD>(result));
    }
}

bool isRevocationFailure(LONG result) {
    return result == CERT_E_REVOCATION_FAILURE || result == CRYPT_E_REVOCATION_OFFLINE ||
           result == CRYPT_E_NO_REVOCATION_CHECK;
}

// The reason a chain's error status stops the installer, or empty when it holds nothing but the
// findings that do not.
std::string chainReason(DWORD status) {
    if ((status & kUntrusted) != 0) {
        return reasonOf(CERT_E_UNTRUSTEDROOT);
    }
    if ((status & CERT_TRUST_IS_REVOKED) != 0) {
        return reasonOf(CERT_E_REVOKED);
    }
    if ((status & CERT_TRUST_IS_EXPLICIT_DISTRUST) != 0) {
        return std::string(kDistrusted);
    }
    if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
        return std::string(kNotTimeValid);
    }
    if ((status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0) {
        return std::string(kWrongUsage);
    }
    if ((status & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) != 0) {
        return std::string(kNotCertificateAuthority);
    }
    if ((status & kRevocationUnknown) == CERT_TRUST_REVOCATION_STATUS_UNKNOWN) {
        return "the revocation of a certificate of the signature cannot be checked";
    }
    if (const DWORD rest = status & ~kNotAnError; rest != 0) {
        char digits[11];
        std::snprintf(digits, sizeof digits, "0x%08lx", static_cast<unsigned long>(rest));
        return "the certificate chain of the signature is not valid (trust status " +
               std::string(digits) + ")";
    }
    return {};
}

// Whether a certificate of the chain is in the store of certificates the user or the machine
// has explicitly distrusted. Windows' chain engine reports it as CERT_TRUST_IS_EXPLICIT_DISTRUST
// already; some implementations of it (Wine) never look there.
bool inDistrustedStore(PCCERT_CHAIN_CONTEXT chain) {
    for (const DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        HCERTSTORE store = ::CertOpenStore(
            CERT_STORE_PROV_SYSTEM_W, 0, 0,
            location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, L"Disallowed");
        if (store == nullptr) {
            continue;
        }
        bool found = false;
        for (DWORD i = 0; !found && i < chain->cChain; ++i) {
            const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[i];
            for (DWORD j = 0; !found && j < simple->cElement; ++j) {
                BYTE hash[20];
                DWORD size = sizeof hash;
                if (!::CertGetCertificateContextProperty(simple->rgpElement[j]->pCertContext,
                                                         CERT_SHA1_HASH_PROP_ID, hash, &size)) {
                    continue;
                }
                CRYPT_HASH_BLOB blob{size, hash};
                PCCERT_CONTEXT listed =
                    ::CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                 CERT_FIND_SHA1_HASH, &blob, nullptr);
                if (listed != nullptr) {
                    ::CertFreeCertificateContext(listed);
                    found = true;
                }
            }
        }
        ::CertCloseStore(store, 0);
        if (found) {
            return true;
        }
    }
    return false;
}

// One WinVerifyTrust run over the held file, from its start; the state is kept for the caller,
// who closes it with closeVerification.
LONG verifyFile(WINTRUST_DATA& data, WINTRUST_FILE_INFO& fileInfo, const std::wstring& path,
                HANDLE file, DWORD revocationChecks) {
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    fileInfo = WINTRUST_FILE_INFO{};
    fileInfo.cbStruct = sizeof fileInfo;
    fileInfo.pcwszFilePath = path.c_str();
    fileInfo.hFile = file;

    data = WINTRUST_DATA{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = revocationChecks;
    if (revocationChecks != WTD_REVOKE_NONE) {
        data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
    }
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
}

void closeVerification(WINTRUST_DATA& data) {
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
}

// The chain of one signer's certificate, built again for code signing with revocation checked on
// every certificate below the root (a root is trusted by being in the store; nothing above it
// could revoke it), at the time the signature is verified for: its timestamp's, when a
// time-stamping authority countersigned it, else now. WinVerifyTrust already does this on
// Windows; some implementations of it (Wine) skip the revocation and usage checks and accept
// chains that are partial, expired, end in an unknown root or pass through a certificate that is
// no authority, so the decision is taken here from this chain and the one the verification built.
// Whether the certificates are valid in time is taken from this chain alone: Wine verifies a
// signature without timestamp for the file's last-write time, and an installed file keeps the
// date its setup gave it, which can lie before its certificate became valid.
DWORD chainStatus(const CRYPT_PROVIDER_SGNR& signer) {
    if (signer.pChainContext == nullptr || signer.csCertChain == 0 ||
        signer.pasCertChain[0].pCert == nullptr) {
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    }
    const PCCERT_CONTEXT leaf = signer.pasCertChain[0].pCert;
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
    LPSTR usages[] = {codeSigning};
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    FILETIME timestamped = signer.sftVerifyAsOf;
    FILETIME* when = signer.csCounterSigners > 0 ? &timestamped : nullptr;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, leaf, when, leaf->hCertStore, &parameters,
                                   CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT, nullptr,
                                   &chain)) {
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    }
    // Revocation and time validity are taken from the chain built here; every other finding
    // from both.
    DWORD status =
        chain->TrustStatus.dwErrorStatus | (signer.pChainContext->TrustStatus.dwErrorStatus &
                                            ~(kRevocationUnknown | CERT_TRUST_IS_NOT_TIME_VALID));
    if (inDistrustedStore(chain) || inDistrustedStore(signer.pChainContext)) {
        status |= CERT_TRUST_IS_EXPLICIT_DISTRUST;
    }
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
    WINTRUST_DATA data{};
    // Revocation of every certificate of the chain below the root, fetched from the network when
    // the cache does not have it (no cache-only retrieval).
    const LONG result = verifyFile(data, fileInfo, widePath, file, WTD_REVOKE_WHOLECHAIN);
    std::string reason;
    InstallerTrust trust;
    if (result != ERROR_SUCCESS && !isRevocationFailure(result)) {
        reason = reasonOf(result);
    } else if (result != ERROR_SUCCESS) {
        // WinVerifyTrust answers with one error, and a revocation failure can stand in front of
        // any other fault of the chain (an expired certificate, a wrong usage, a distrusted
        // one). Verified again without revocation, every other check must pass; revocation
        // itself is looked at below, from the chains: only an offline server is forgiven.
        WINTRUST_FILE_INFO againFile{};
        WINTRUST_DATA again{};
        const LONG withoutRevocation =
            verifyFile(again, againFile, widePath, file, WTD_REVOKE_NONE);
        if (withoutRevocation != ERROR_SUCCESS) {
            reason = reasonOf(withoutRevocation);
        }
        closeVerification(again);
    }
    const CRYPT_PROVIDER_DATA* provider =
        reason.empty() ? ::WTHelperProvDataFromStateData(data.hWVTStateData) : nullptr;
    if (reason.empty() && (provider == nullptr || provider->csSigners == 0)) {
        reason = reasonOf(TRUST_E_NOSIGNATURE);
    }
    const auto signers = splitSignerList(build::kInstallerSigners);
    for (DWORD i = 0; reason.empty() && i < provider->csSigners; ++i) {
        const CRYPT_PROVIDER_SGNR& signer = provider->pasSigners[i];
        const DWORD status = chainStatus(signer);
        reason = chainReason(status);
        if (reason.empty() && !isListedSigner(signer.pasCertChain[0].pCert, signers)) {
            reason = "the signer is not one of the publishers this program accepts";
        }
        if (reason.empty() && (status & CERT_TRUST_IS_OFFLINE_REVOCATION) != 0) {
            trust.revocationServerOffline = true;
        }
    }
    closeVerification(data);
    if (!reason.empty()) {
        return fail("signature check of " + path + " failed: " + reason);
    }
    return trust;
}

}  // namespace launcher::platform::win32
