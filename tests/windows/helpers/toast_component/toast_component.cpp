// A stand-in for the system's toast machinery, for Wine (which has none): a WinRT component with
// the activation factories of Windows.Data.Xml.Dom.XmlDocument,
// Windows.UI.Notifications.ToastNotification and Windows.UI.Notifications.ToastNotificationManager.
//
// The document refuses text that is not XML (characters XML forbids), as the system's does. The
// notifier's Show appends one JSON line {"event":"winrt-toast","appId":…,"xml":…} to the file
// named by LAUNCHER_TEST_TOAST_LOG; when it cannot, Show fails with the system's error code and
// leaves a description naming the file in the thread's error object.
//
// The interfaces are declared here from their published IIDs and method order, independently of
// the program's own declarations, so that a mistake in either shows as a failing test.
#include <windows.h>
// After windows.h:
#include <activation.h>
#include <inspectable.h>
#include <oleauto.h>
#include <winstring.h>

#include <atomic>
#include <cwchar>
#include <string>

namespace toast_component {

// Declares no methods of its own: in this component it is the pointer type a document travels
// under, and the content is reached by asking for IHeldXml instead.
struct IXmlDocument : IInspectable {};

// Callers reach these methods by their position in the virtual table, after the slots of
// IInspectable, so the order and the signatures must stay as they are even where the
// implementation answers E_NOTIMPL.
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

// This component's own way to reach the XML behind a document or a toast it made.
struct IHeldXml : IUnknown {
    // Returns a reference to the string inside the object, so it holds only as long as the caller
    // keeps a reference to that object; heldXml copies it before releasing.
    virtual const std::wstring& STDMETHODCALLTYPE Xml() = 0;
};

constexpr IID kIidXmlDocument = {
    0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr IID kIidXmlDocumentIO = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr IID kIidToastNotification = {
    0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};
constexpr IID kIidToastNotificationFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID kIidToastNotifier = {
    0x75927b93, 0x03f3, 0x41ec, {0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7}};
constexpr IID kIidToastNotificationManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
// Belongs to this component alone. An object made elsewhere does not know it and answers
// E_NOINTERFACE, which is how heldXml tells foreign objects from its own.
constexpr IID kIidHeldXml = {
    0x3f0c9a51, 0x6b2e, 0x4d7a, {0x9c, 0x15, 0x2e, 0x84, 0x77, 0x0b, 0xd1, 0x6a}};
constexpr IID kIidInspectable = {
    0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
constexpr IID kIidActivationFactory = {
    0x00000035, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// IAgileObject has no methods beyond IUnknown; answering for it tells COM that the object may be
// called directly from any apartment, without a proxy.
constexpr IID kIidAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// IUnknown and IInspectable for a class that implements the interfaces First and Rest (the
// first one answers for IUnknown and IInspectable); Self::Find names the others by IID.
template <class Self, class First, class... Rest>
class Object : public First, public Rest... {
  public:
    // Release deletes through a pointer to this base class, so the destructor must be virtual for
    // the strings of the derived classes to be freed.
    virtual ~Object() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        // Each base brings its own IUnknown part at its own address. COM compares objects by their
        // IUnknown pointer, so this request must yield the same address whichever interface it
        // came through; going through First fixes that choice.
        if (iid == IID_IUnknown || iid == kIidInspectable || iid == kIidAgileObject) {
            *out = static_cast<First*>(this);
        } else {
            // Find writes to *out only when it knows the IID, so the null stored above remains as
            // the sign of an unknown interface.
            static_cast<Self*>(this)->Find(iid, out);
        }
        if (*out == nullptr) {
            return E_NOINTERFACE;
        }
        // The pointer handed out carries a reference of its own, which the caller gives back with
        // Release.
        AddRef();
        return S_OK;
    }
    // This one override answers for the AddRef of all the bases, so references taken through
    // different interfaces share one count.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    // The new count is kept in a local variable because the member no longer exists once the
    // object has deleted itself.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    // Reports success with an empty list; a caller has to ask for interfaces one by one through
    // QueryInterface.
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    // A string of length zero is represented by a null HSTRING, so the caller gets an empty class
    // name along with success.
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
        return ::WindowsCreateString(nullptr, 0, name);
    }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
        *level = BaseTrust;
        return S_OK;
    }

  private:
    // Starts at one, the reference of whoever creates the object. The factories therefore pass on
    // the result of new without AddRef, and a single Release from the receiver destroys it.
    std::atomic<ULONG> references_{1};
};

// A null HSTRING is the empty string and yields one here. Taking the length from the call, not
// from a terminator, keeps null characters inside the text, which xmlCharactersOnly then refuses.
std::wstring text(HSTRING value) {
    UINT32 length = 0;
    const wchar_t* raw = ::WindowsGetStringRawBuffer(value, &length);
    return std::wstring(raw, length);
}

// A character XML 1.0 allows, as a code point.
bool xmlChar(unsigned long c) {
    // The gaps are deliberate: 0xd800 to 0xdfff are surrogates, not characters, and 0xfffe and
    // 0xffff are excluded. Zero and the other control characters below 0x20 fail too, apart from
    // tab, line feed and carriage return.
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
           (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// True when every character of the text, written out or as a character reference, is one XML
// allows (the well-formedness check of the system's parser that matters for toasts).
bool xmlCharactersOnly(const std::wstring& xml) {
    for (std::size_t i = 0; i < xml.size(); ++i) {
        const wchar_t c = xml[i];
        // A high surrogate must be followed by a low one. The pair 0xd83d 0xde00, for example,
        // stands for U+1F600; any such pair lies between 0x10000 and 0x10ffff, so it needs no
        // further test and both units are skipped.
        if (c >= 0xd800 && c <= 0xdbff) {
            if (i + 1 >= xml.size() || xml[i + 1] < 0xdc00 || xml[i + 1] > 0xdfff) {
                return false;
            }
            ++i;
            continue;
        }
        // A low surrogate without a high one before it arrives here and is refused by xmlChar.
        if (!xmlChar(c)) {
            return false;
        }
        if (c == L'&' && i + 2 < xml.size() && xml[i + 1] == L'#') {
            // Only a small x marks a hexadecimal reference. "&#X41;" is read as decimal, where the
            // conversion stops at the X and the text is refused.
            const bool hex = xml[i + 2] == L'x';
            const std::size_t end = xml.find(L';', i);
            if (end == std::wstring::npos) {
                return false;
            }
            // For "&#x1F;" at i = 0, end is 5 and the digits are the two characters from 3, "1F";
            // that is 31, a forbidden character. For "&#10;" they are "10", a line feed, which
            // passes.
            const std::wstring digits = xml.substr(i + (hex ? 3 : 2), end - i - (hex ? 3 : 2));
            wchar_t* stop = nullptr;
            const unsigned long value = std::wcstoul(digits.c_str(), &stop, hex ? 16 : 10);
            // A character that is no digit leaves stop short of the end. A number too large for
            // the type comes back as the largest value, which xmlChar refuses.
            if (digits.empty() || *stop != L'\0' || !xmlChar(value)) {
                return false;
            }
        }
    }
    return true;
}

class XmlDocument : public Object<XmlDocument, IXmlDocument, IXmlDocumentIO, IHeldXml> {
  public:
    // The casts to the exact interface matter: each base lies at a different offset in the object,
    // and out is untyped, so the compiler cannot adjust the pointer later.
    void Find(REFIID iid, void** out) {
        if (iid == kIidXmlDocument) {
            *out = static_cast<IXmlDocument*>(this);
        } else if (iid == kIidXmlDocumentIO) {
            *out = static_cast<IXmlDocumentIO*>(this);
        } else if (iid == kIidHeldXml) {
            *out = static_cast<IHeldXml*>(this);
        }
    }
    HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) override {
        std::wstring content = text(xml);
        if (content.empty() || !xmlCharactersOnly(content)) {
            return E_INVALIDARG;
        }
        // Stored only after the check, so a refused text leaves what the document held before.
        xml_ = std::move(content);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LoadXmlWithSettings(HSTRING xml, void*) override {
        return LoadXml(xml);
    }
    HRESULT STDMETHODCALLTYPE SaveToFileAsync(void*, void**) override { return E_NOTIMPL; }
    const std::wstring& STDMETHODCALLTYPE Xml() override { return xml_; }

  private:
    // Empty until a load succeeds; CreateToastNotification refuses a document in that state.
    std::wstring xml_;
};

// Holds its own copy of the XML from the moment of creation, so loading other text into the
// document afterwards does not change the toast.
class ToastNotification : public Object<ToastNotification, IToastNotification, IHeldXml> {
  public:
    explicit ToastNotification(std::wstring xml) : xml_(std::move(xml)) {}
    void Find(REFIID iid, void** out) {
        if (iid == kIidToastNotification) {
            *out = static_cast<IToastNotification*>(this);
        } else if (iid == kIidHeldXml) {
            *out = static_cast<IHeldXml*>(this);
        }
    }
    const std::wstring& STDMETHODCALLTYPE Xml() override { return xml_; }

  private:
    std::wstring xml_;
};

// The XML a document or toast of this component holds; false for any other object.
bool heldXml(IUnknown* object, std::wstring& xml) {
    IHeldXml* held = nullptr;
    if (object == nullptr ||
        FAILED(object->QueryInterface(kIidHeldXml, reinterpret_cast<void**>(&held)))) {
        return false;
    }
    xml = held->Xml();
    // Gives back the reference that QueryInterface took; the caller's own reference to the object
    // is untouched.
    held->Release();
    return true;
}

std::string utf8(const std::wstring& text) {
    // WideCharToMultiByte treats a length of zero as an error, so empty text is answered before
    // the call.
    if (text.empty()) {
        return {};
    }
    // The first call only measures. Since the length is passed explicitly, no terminator is
    // counted, and the size is exactly that of the string to fill.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

std::string jsonString(const std::wstring& value) {
    std::string out = "\"";
    for (const char c : utf8(value)) {
        // Where char is signed, the bytes of a character beyond ASCII are negative and would pass
        // for control characters below; as unsigned values they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            wsprintfA(escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Leaves a description of the failure in the thread's error object, where a caller looks.
void describeFailure(const std::wstring& description) {
    ICreateErrorInfo* create = nullptr;
    // Without an error object the caller still has the HRESULT that the failing method returns;
    // just the description is lost.
    if (FAILED(::CreateErrorInfo(&create))) {
        return;
    }
    create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        ::SetErrorInfo(0, info);
        // SetErrorInfo keeps a reference of its own for the thread, so the local one is released.
        info->Release();
    }
    create->Release();
}

std::wstring systemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores the address of a new buffer in the
    // variable it is given, hence the cast of &buffer; the buffer is freed with LocalFree.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(buffer, length) : L"error";
    ::LocalFree(buffer);
    // System messages end with a line break, which would otherwise stand at the end of the
    // description.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
        message.pop_back();
    }
    return message;
}

HRESULT record(const std::wstring& appId, const std::wstring& xml) {
    wchar_t path[4096];
    const DWORD length = ::GetEnvironmentVariableW(L"LAUNCHER_TEST_TOAST_LOG", path, 4096);
    // Zero means unset or empty. When the value does not fit, the result is the size needed, so
    // 4096 or more means that path was not filled.
    if (length == 0 || length >= 4096) {
        describeFailure(L"LAUNCHER_TEST_TOAST_LOG names no file");
        return E_FAIL;
    }
    const std::string line = "{\"event\":\"winrt-toast\",\"appId\":" + jsonString(appId) +
                             ",\"xml\":" + jsonString(xml) + "}\n";
    // With FILE_APPEND_DATA as the access right the write goes to the end of the file, after lines
    // already there. The sharing flags let others read, write or delete the log meanwhile, and
    // OPEN_ALWAYS creates it when missing.
    HANDLE file = ::CreateFileW(path, FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = ERROR_SUCCESS;
    if (file == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
    } else {
        DWORD written = 0;
        if (!::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
            // Read before CloseHandle, which may replace the thread's last error.
            error = ::GetLastError();
        }
        ::CloseHandle(file);
    }
    if (error != ERROR_SUCCESS) {
        describeFailure(L"cannot write " + std::wstring(path) + L": " + systemMessage(error));
        // Wraps the system's code: access denied, 5, becomes 0x80070005.
        return HRESULT_FROM_WIN32(error);
    }
    return S_OK;
}

class ToastNotifier : public Object<ToastNotifier, IToastNotifier> {
  public:
    explicit ToastNotifier(std::wstring appId) : appId_(std::move(appId)) {}
    void Find(REFIID iid, void** out) {
        if (iid == kIidToastNotifier) {
            *out = static_cast<IToastNotifier*>(this);
        }
    }
    HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) override {
        std::wstring xml;
        // Refuses a null toast and one this component did not make; in that case nothing is logged
        // and no description is left.
        if (!heldXml(toast, xml)) {
            return E_INVALIDARG;
        }
        return record(appId_, xml);
    }
    // Reports success without any effect, and the log shows no trace of the call.
    HRESULT STDMETHODCALLTYPE Hide(IToastNotification*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Setting(int* setting) override {
        *setting = 0;  // enabled
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddToSchedule(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFromSchedule(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(void**) override { return E_NOTIMPL; }

  private:
    std::wstring appId_;
};

class XmlDocumentFactory : public Object<XmlDocumentFactory, IActivationFactory> {
  public:
    void Find(REFIID iid, void** out) {
        if (iid == kIidActivationFactory) {
            *out = static_cast<IActivationFactory*>(this);
        }
    }
    // The new document is empty; the caller asks it for IXmlDocumentIO and loads the text. The
    // cast picks one base, since XmlDocument holds more than one IInspectable and a direct
    // conversion would be ambiguous.
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        *instance = static_cast<IXmlDocument*>(new XmlDocument);
        return S_OK;
    }
};

class ToastNotificationFactory
    : public Object<ToastNotificationFactory, IActivationFactory, IToastNotificationFactory> {
  public:
    void Find(REFIID iid, void** out) {
        if (iid == kIidActivationFactory) {
            *out = static_cast<IActivationFactory*>(this);
        } else if (iid == kIidToastNotificationFactory) {
            *out = static_cast<IToastNotificationFactory*>(this);
        }
    }
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                      IToastNotification** toast) override {
        std::wstring xml;
        // Checks both where the document comes from and that it has been loaded; the copy taken
        // here moves into the toast.
        if (!heldXml(content, xml) || xml.empty()) {
            return E_INVALIDARG;
        }
        *toast = new ToastNotification(std::move(xml));
        return S_OK;
    }
};

class ToastNotificationManager : public Object<ToastNotificationManager, IActivationFactory,
                                               IToastNotificationManagerStatics> {
  public:
    void Find(REFIID iid, void** out) {
        if (iid == kIidActivationFactory) {
            *out = static_cast<IActivationFactory*>(this);
        } else if (iid == kIidToastNotificationManagerStatics) {
            *out = static_cast<IToastNotificationManagerStatics*>(this);
        }
    }
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier**) override {
        // Only a packaged program has an identity of its own to show toasts under.
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING appId,
                                                        IToastNotifier** notifier) override {
        // A null HSTRING has length zero as well, so both forms of a missing ID are refused and a
        // notifier made here has an ID to record.
        if (::WindowsGetStringLen(appId) == 0) {
            return E_INVALIDARG;
        }
        *notifier = new ToastNotifier(text(appId));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTemplateContent(int, IXmlDocument**) override { return E_NOTIMPL; }
};

}  // namespace toast_component

// The entry point through which the Windows Runtime obtains a class's factory from a DLL. The name
// must match exactly, case included. A match yields a new factory whose first reference belongs to
// the caller; any other name yields null and CLASS_E_CLASSNOTAVAILABLE.
extern "C" __declspec(dllexport) HRESULT WINAPI
    DllGetActivationFactory(HSTRING classId, IActivationFactory** factory) {
    using namespace toast_component;
    const std::wstring name = text(classId);
    if (name == L"Windows.Data.Xml.Dom.XmlDocument") {
        *factory = new XmlDocumentFactory;
    } else if (name == L"Windows.UI.Notifications.ToastNotification") {
        *factory = static_cast<IActivationFactory*>(new ToastNotificationFactory);
    } else if (name == L"Windows.UI.Notifications.ToastNotificationManager") {
        *factory = static_cast<IActivationFactory*>(new ToastNotificationManager);
    } else {
        *factory = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return S_OK;
}

// Never agrees to be unloaded: the component keeps no count of its living objects, and unloading
// while one remains would take away the code its methods run.
extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
    return S_FALSE;
}
