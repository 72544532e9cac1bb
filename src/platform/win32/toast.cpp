#include "platform/win32/toast.h"

#include <windows.h>
// After windows.h:
#include <inspectable.h>
#include <oleauto.h>
#include <roapi.h>
#include <shobjidl.h>
#include <winstring.h>

#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/file_ops.h"
#include "platform/user_env.h"
#include "platform/win32/wide.h"
#include "resources/launcher_icon.h"

// The few WinRT interfaces a toast needs, declared from their published IIDs and vtable order
// (mingw-w64 ships the runtime but not these headers). They must not sit in an unnamed
// namespace: there the compiler sees that no class of the program implements them and may turn
// the first call through one into a call of a pure virtual function, dropping the rest.
namespace launcher::platform::win32::winrt {

struct IXmlDocument : IInspectable {};

struct IXmlDocumentIO : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, void* settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveToFileAsync(void* file, void** operation) = 0;
};

struct IToastNotification : IInspectable {};

struct IToastNotificationFactory : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                              IToastNotification** toast) = 0;
};

struct IToastNotifier : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) = 0;
    virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* toast) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Setting(int* setting) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddToSchedule(void* scheduled) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFromSchedule(void* scheduled) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(void** list) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING appId,
                                                                IToastNotifier** notifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTemplateContent(int type, IXmlDocument** content) = 0;
};

}  // namespace launcher::platform::win32::winrt

namespace launcher::platform::win32 {

namespace {

using winrt::IToastNotification;
using winrt::IToastNotificationFactory;
using winrt::IToastNotificationManagerStatics;
using winrt::IToastNotifier;
using winrt::IXmlDocument;
using winrt::IXmlDocumentIO;

constexpr GUID kIidXmlDocument = {
    0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr GUID kIidXmlDocumentIO = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr GUID kIidToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr GUID kIidToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";
constexpr wchar_t kToastClass[] = L"Windows.UI.Notifications.ToastNotification";
constexpr wchar_t kManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";
constexpr wchar_t kDisplayName[] = L"Veltrane Launcher Service";
// The icon file, in the user's own program data folder below LOCALAPPDATA.
constexpr const char* kIconFolder = "\\Veltrane_Technologies_AG\\Launcher-Service";
constexpr const char* kIconFileName = "\\launcher.ico";

// Windows ties every window to the application ID the process has when the window is made, so
// the ID is set as the process starts, before the tray or any dialog exists.
const bool kApplicationIdSet = [] {
    return SUCCEEDED(::SetCurrentProcessExplicitAppUserModelID(toWide(kApplicationId).c_str()));
}();

template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p != nullptr) {
            p->Release();
        }
    }
    T* operator->() const { return p; }
    void** out() { return reinterpret_cast<void**>(&p); }
};

struct HString {
    HSTRING value = nullptr;
    explicit HString(const std::wstring& text) {
        ::WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &value);
    }
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;
    ~HString() {
        if (value != nullptr) {
            ::WindowsDeleteString(value);
        }
    }
};

// What a component said about its last failure on this thread (its error object), if anything.
std::string componentDescription() {
    IErrorInfo* info = nullptr;
    if (::GetErrorInfo(0, &info) != S_OK || info == nullptr) {
        return {};
    }
    std::string text;
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
        text = toUtf8(std::wstring_view(description, ::SysStringLen(description)));
        ::SysFreeString(description);
    }
    info->Release();
    return text;
}

std::string hresultText(const char* what, HRESULT result) {
    char code[64];
    std::snprintf(code, sizeof code, " (0x%08lx)", static_cast<unsigned long>(result));
    std::string message = componentDescription();
    if (message.empty()) {
        message = errorText(static_cast<DWORD>(result));
        if (result == REGDB_E_CLASSNOTREG) {
            message = "toast notifications are not available on this system";
        }
        if (message.starts_with("error 0x")) {
            return std::string(what) + ": " + message;
        }
    }
    return std::string(what) + ": " + message + code;
}

// XML 1.0 holds tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD and, as surrogate
// pairs, U+10000 and above; a document with any other character does not load.
bool isXmlUnit(wchar_t c) {
    return c == L'\t' || c == L'\n' || c == L'\r' || (c >= 0x20 && c <= 0xd7ff) ||
           (c >= 0xe000 && c <= 0xfffd);
}

std::wstring escapeXml(std::string_view text) {
    const std::wstring wide = toWide(text);
    std::wstring out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const wchar_t c = wide[i];
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < wide.size() && wide[i + 1] >= 0xdc00 &&
            wide[i + 1] <= 0xdfff) {
            out += c;
            out += wide[++i];
            continue;
        }
        switch (c) {
            case L'&':
                out += L"&amp;";
                break;
            case L'<':
                out += L"&lt;";
                break;
            case L'>':
                out += L"&gt;";
                break;
            case L'"':
                out += L"&quot;";
                break;
            case L'\'':
                out += L"&apos;";
                break;
            default:
                if (isXmlUnit(c)) {
                    out += c;
                }
                break;
        }
    }
    return out;
}

// The icon as a file beside the user's program data, written when missing or different.
// Empty when there is no such folder or the file cannot be written: toasts then show without it.
std::wstring iconFile() {
    const std::string local = getEnv("LOCALAPPDATA").value_or("");
    const std::span<const std::byte> icon = toastIcon();
    if (local.empty() || icon.empty()) {
        return {};
    }
    const std::string folder = local + kIconFolder;
    const std::string path = folder + kIconFileName;
    const std::string_view bytes(reinterpret_cast<const char*>(icon.data()), icon.size());
    const auto present = readFile(path, false, bytes.size());
    if (!present || *present != bytes) {
        if (!makeFolders(folder, 0755) || !replaceFileAtomically(path, bytes, 0644)) {
            return {};
        }
    }
    return toWide(path);
}

void setText(HKEY key, const wchar_t* name, const std::wstring& value) {
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// An unpackaged program may show toasts once its application ID is registered for the user
// with a display name; the icon shown with them is named there too.
void registerAppId(const std::wstring& appId) {
    static std::once_flag once;
    std::call_once(once, [&] {
        const std::wstring path = L"Software\\Classes\\AppUserModelId\\" + appId;
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return;
        }
        setText(key, L"DisplayName", kDisplayName);
        if (const std::wstring icon = iconFile(); !icon.empty()) {
            setText(key, L"IconUri", icon);
        }
        ::RegCloseKey(key);
    });
}

Status show(const std::wstring& appId, const std::wstring& xml) {
    // Only a description left by the calls below counts.
    ::SetErrorInfo(0, nullptr);
    ComPtr<IInspectable> documentObject;
    HRESULT hr = ::RoActivateInstance(HString(kXmlDocumentClass).value, &documentObject.p);
    if (FAILED(hr)) {
        return fail(hresultText("toast document", hr));
    }
    ComPtr<IXmlDocumentIO> documentIO;
    ComPtr<IXmlDocument> document;
    hr = documentObject->QueryInterface(kIidXmlDocumentIO, documentIO.out());
    if (SUCCEEDED(hr)) {
        hr = documentObject->QueryInterface(kIidXmlDocument, document.out());
    }
    if (SUCCEEDED(hr)) {
        hr = documentIO->LoadXml(HString(xml).value);
    }
    if (FAILED(hr)) {
        return fail(hresultText("toast content", hr));
    }
    ComPtr<IToastNotificationFactory> factory;
    hr = ::RoGetActivationFactory(HString(kToastClass).value, kIidToastNotificationFactory,
                                  factory.out());
    ComPtr<IToastNotification> toast;
    if (SUCCEEDED(hr)) {
        hr = factory->CreateToastNotification(document.p, &toast.p);
    }
    if (FAILED(hr)) {
        return fail(hresultText("toast", hr));
    }
    ComPtr<IToastNotificationManagerStatics> manager;
    hr = ::RoGetActivationFactory(HString(kManagerClass).value, kIidToastNotificationManagerStatics,
                                  manager.out());
    ComPtr<IToastNotifier> notifier;
    if (SUCCEEDED(hr)) {
        hr = manager->CreateToastNotifierWithId(HString(appId).value, &notifier.p);
    }
    if (SUCCEEDED(hr)) {
        hr = notifier->Show(toast.p);
    }
    if (FAILED(hr)) {
        return fail(hresultText("toast notifier", hr));
    }
    return {};
}

}  // namespace

std::span<const std::byte> toastIcon() {
    return launcherIcon();
}

std::wstring toastXml(std::string_view title, std::string_view message,
                      std::span<const ToastAction> actions) {
    std::wstring xml = L"<toast><visual><binding template=\"ToastGeneric\">";
    xml += L"<text>" + escapeXml(title) + L"</text>";
    xml += L"<text>" + escapeXml(message) + L"</text>";
    xml += L"</binding></visual>";
    if (!actions.empty()) {
        xml += L"<actions>";
        for (const auto& action : actions) {
            xml += L"<action content=\"" + escapeXml(action.label) + L"\" ";
            if (action.arguments.empty()) {
                // The system's own dismiss button: it closes the toast and starts nothing.
                xml += L"activationType=\"system\" arguments=\"dismiss\"/>";
            } else {
                xml += L"activationType=\"protocol\" arguments=\"" + escapeXml(action.arguments) +
                       L"\"/>";
            }
        }
        xml += L"</actions>";
    }
    xml += L"</toast>";
    return xml;
}

Status showSystemToast(std::string_view appId, std::string_view title, std::string_view message,
                       std::span<const ToastAction> actions) {
    const std::wstring id = toWide(appId);
    registerAppId(id);
    // Any thread may show a toast; each joins the multithreaded apartment for the call.
    const HRESULT init = ::RoInitialize(RO_INIT_MULTITHREADED);
    Status status = show(id, toastXml(title, message, actions));
    if (SUCCEEDED(init)) {
        ::RoUninitialize();
    }
    return status;
}

}  // namespace launcher::platform::win32
