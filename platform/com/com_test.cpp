// Apartments, BSTRs, the XML document over libxml2 and the scripted bidirectional objects.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "bidi_fixture.h"
#include "bidispl.h"
#include "msxml2.h"
#include "printer_fixture.h"
#include "sysroot_fixture.h"
#include "winspool.h"
#include "qvutf16.h"

namespace {

// Runs `body` on a fresh thread, outside every apartment.
template <class Body>
void OnNewThread(Body body)
{
    std::thread thread(body);
    thread.join();
}

TEST(Com, ApartmentsPerThread)
{
    OnNewThread([] {
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_BidiRequest, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
        // Once left, the thread may choose again.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // While it is in the multithreaded apartment, another thread uses it implicitly.
        OnNewThread([] {
            IUnknown* object = nullptr;
            ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                       reinterpret_cast<void**>(&object)),
                      S_OK);
            object->Release();
        });
        GUID unknown = CLSID_BidiSpl;
        unknown.Data4[7] = 0x99;
        EXPECT_EQ(
            CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
        EXPECT_EQ(CoCreateInstance(CLSID_BidiSpl, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMNode,
                                   reinterpret_cast<void**>(&object)),
                  E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        CoUninitialize();
    });
}

TEST(Com, Bstr)
{
    BSTR text = SysAllocString(u"Tray1");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 5u);
    EXPECT_EQ(std::u16string(text), u"Tray1");
    SysFreeString(text);
    BSTR embedded = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(embedded), 3u);
    EXPECT_EQ(embedded[3], 0);
    SysFreeString(embedded);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

// Owns one interface pointer for a test.
template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref()
    {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() { return p; }
};

std::u16string Take(BSTR text)
{
    std::u16string result(text ? text : u"", SysStringLen(text));
    SysFreeString(text);
    return result;
}

class Xml : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                   reinterpret_cast<void**>(doc_.out())),
                  S_OK);
    }
    void TearDown() override
    {
        if (doc_.p) doc_.p->Release();
        doc_.p = nullptr;
        CoUninitialize();
    }
    bool Load(const std::u16string& text)
    {
        BSTR source = SysAllocString(text.c_str());
        VARIANT_BOOL ok = VARIANT_TRUE;
        HRESULT result = doc_->loadXML(source, &ok);
        SysFreeString(source);
        EXPECT_EQ(result == S_OK, ok == VARIANT_TRUE);
        return ok == VARIANT_TRUE;
    }
    static std::u16string Name(IXMLDOMNode* node)
    {
        BSTR name = nullptr;
        EXPECT_EQ(node->get_nodeName(&name), S_OK);
        return Take(name);
    }
    static std::u16string Text(IXMLDOMNode* node)
    {
        BSTR text = nullptr;
        EXPECT_EQ(node->get_text(&text), S_OK);
        return Take(text);
    }

    Ref<IXMLDOMDocument> doc_;
};

TEST_F(Xml, TreeOfALoadedDocument)
{
    ASSERT_TRUE(
        Load(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
             u"<bidi:Notification xmlns:bidi=\"http://example.invalid/bidi\">\n"
             u"  <Schema name=\"\\Printer.Configuration.Paper:Tray2\" x='&lt;1&gt;'>\n"
             u"    <BIDI_INT>7</BIDI_INT>\n  </Schema>\n  <!-- note -->\n  トレイ\n"
             u"</bidi:Notification>"));
    Ref<IXMLDOMElement> root;
    ASSERT_EQ(doc_->get_documentElement(root.out()), S_OK);
    EXPECT_EQ(Name(root.p), u"bidi:Notification");
    DOMNodeType type = NODE_INVALID;
    EXPECT_EQ(root->get_nodeType(&type), S_OK);
    EXPECT_EQ(type, NODE_ELEMENT);

    // Blank text between elements is not kept; other text is.
    Ref<IXMLDOMNodeList> children;
    ASSERT_EQ(root->get_childNodes(children.out()), S_OK);
    LONG length = 0;
    EXPECT_EQ(children->get_length(&length), S_OK);
    ASSERT_EQ(length, 3);
    Ref<IXMLDOMNode> schema, comment, text, none;
    ASSERT_EQ(children->get_item(0, schema.out()), S_OK);
    ASSERT_EQ(children->get_item(1, comment.out()), S_OK);
    ASSERT_EQ(children->get_item(2, text.out()), S_OK);
    EXPECT_EQ(children->get_item(3, none.out()), S_FALSE);
    EXPECT_EQ(Name(schema.p), u"Schema");
    EXPECT_EQ(Name(comment.p), u"#comment");
    EXPECT_EQ(Name(text.p), u"#text");
    EXPECT_EQ(Text(text.p), u"\n  トレイ\n");
    EXPECT_EQ(text->get_nodeType(&type), S_OK);
    EXPECT_EQ(type, NODE_TEXT);

    Ref<IXMLDOMNamedNodeMap> attributes;
    ASSERT_EQ(schema->get_attributes(attributes.out()), S_OK);
    EXPECT_EQ(attributes->get_length(&length), S_OK);
    ASSERT_EQ(length, 2);
    Ref<IXMLDOMNode> first, second;
    ASSERT_EQ(attributes->get_item(0, first.out()), S_OK);
    ASSERT_EQ(attributes->get_item(1, second.out()), S_OK);
    EXPECT_EQ(Name(first.p), u"name");
    EXPECT_EQ(Text(first.p), u"\\Printer.Configuration.Paper:Tray2");
    EXPECT_EQ(Text(second.p), u"<1>");
    Ref<IXMLDOMNamedNodeMap> noAttributes;
    EXPECT_EQ(text->get_attributes(noAttributes.out()), S_FALSE);
    EXPECT_EQ(noAttributes.p, nullptr);

    Ref<IXMLDOMNode> value;
    ASSERT_EQ(schema->get_firstChild(value.out()), S_OK);
    EXPECT_EQ(Name(value.p), u"BIDI_INT");
    EXPECT_EQ(Text(value.p), u"7");

    // Nodes outlive their document's next load.
    EXPECT_FALSE(Load(u"<a>"));
    EXPECT_EQ(Text(value.p), u"7");
}

TEST_F(Xml, RefusedTexts)
{
    const char16_t* kCases[] = {
        u"",
        u"<a><b></a>",
        u"<bidi:Schema/>",  // a prefix never declared
        u"<a/><b/>",
        u"just text",
    };
    for (const char16_t* text : kCases) {
        SCOPED_TRACE(qv::Utf8FromUtf16(text));
        EXPECT_FALSE(Load(text));
        Ref<IXMLDOMElement> root;
        EXPECT_EQ(doc_->get_documentElement(root.out()), S_FALSE);
        EXPECT_EQ(root.p, nullptr);
    }
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(doc_->loadXML(nullptr, &ok), S_FALSE);
    EXPECT_EQ(ok, VARIANT_FALSE);

    // An external entity is never fetched into the text.
    ASSERT_TRUE(Load(u"<!DOCTYPE a [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]><a>[&ext;]</a>"));
    Ref<IXMLDOMElement> root;
    ASSERT_EQ(doc_->get_documentElement(root.out()), S_OK);
    EXPECT_EQ(Text(root.p), u"[]");
}

class Bidi : public qvtest::SysRootTest {
protected:
    void SetUp() override
    {
        qvtest::TestPrinter printer;
        printer.name = kPrinter;
        printer.uiModule = u"C:\\nowhere\\none.dll";
        ASSERT_TRUE(qvtest::AddTestPrinter(printer));
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_BidiSpl, nullptr, CLSCTX_INPROC_SERVER, IID_IBidiSpl,
                                   reinterpret_cast<void**>(spl_.out())),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_BidiRequest, nullptr, CLSCTX_INPROC_SERVER, IID_IBidiRequest,
                                   reinterpret_cast<void**>(request_.out())),
                  S_OK);
    }
    void TearDown() override
    {
        spl_.p->Release();
        request_.p->Release();
        spl_.p = nullptr;
        request_.p = nullptr;
        CoUninitialize();
    }
    static constexpr char16_t kPrinter[] = u"QV-4100 Card Printer";
    Ref<IBidiSpl> spl_;
    Ref<IBidiRequest> request_;
};

TEST_F(Bidi, AnswersFromTheScript)
{
    ASSERT_TRUE(
        qvtest::SetBidiAnswers(kPrinter, {{u"\\Printer.Configuration.Paper:Tray1", BIDI_INT, qvtest::BidiInt(3)},
                                          {u"\\Printer.Name", BIDI_STRING, qvtest::BidiText(u"QV")}}));
    EXPECT_EQ(spl_->SendRecv(BIDI_ACTION_GET, request_.p), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    ASSERT_EQ(spl_->BindDevice(u"qv-4100 card printer", BIDI_ACCESS_ADMINISTRATOR), S_OK);

    ASSERT_EQ(request_->SetSchema(u""), S_OK);
    ASSERT_EQ(spl_->SendRecv(BIDI_ACTION_ENUM_SCHEMA, request_.p), S_OK);
    DWORD count = 0;
    EXPECT_EQ(request_->GetEnumCount(&count), S_OK);
    ASSERT_EQ(count, 2u);
    LPWSTR schema = nullptr;
    DWORD type = 0;
    BYTE* data = nullptr;
    ULONG size = 0;
    ASSERT_EQ(request_->GetOutputData(1, &schema, &type, &data, &size), S_OK);
    EXPECT_EQ(type, DWORD(BIDI_STRING));
    EXPECT_EQ(size, 28u);
    EXPECT_EQ(std::u16string(reinterpret_cast<LPWSTR>(data)), u"\\Printer.Name");
    CoTaskMemFree(schema);
    CoTaskMemFree(data);
    EXPECT_EQ(request_->GetOutputData(2, &schema, &type, &data, &size), E_INVALIDARG);

    ASSERT_EQ(request_->SetSchema(u"\\Printer.Configuration.Paper:Tray1"), S_OK);
    ASSERT_EQ(spl_->SendRecv(BIDI_ACTION_GET, request_.p), S_OK);
    ASSERT_EQ(request_->GetEnumCount(&count), S_OK);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(request_->GetOutputData(0, &schema, &type, &data, &size), S_OK);
    EXPECT_EQ(type, DWORD(BIDI_INT));
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(data[0], 3);
    CoTaskMemFree(schema);
    CoTaskMemFree(data);

    ASSERT_EQ(request_->SetSchema(u"\\Printer.Configuration.Paper:Tray3"), S_OK);
    ASSERT_EQ(spl_->SendRecv(BIDI_ACTION_GET, request_.p), S_OK);
    HRESULT result = S_OK;
    EXPECT_EQ(request_->GetResult(&result), S_OK);
    EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(request_->GetEnumCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(spl_->UnbindDevice(), S_OK);
}

TEST_F(Bidi, PrintersWithoutAnswersAndBindingRefusals)
{
    ASSERT_TRUE(qvtest::SetBidiAnswers(u"Another printer", {{u"\\Printer.X", BIDI_INT, qvtest::BidiInt(1)}}));
    ASSERT_EQ(spl_->BindDevice(kPrinter, BIDI_ACCESS_ADMINISTRATOR), S_OK);
    ASSERT_EQ(request_->SetSchema(u""), S_OK);
    EXPECT_EQ(spl_->SendRecv(BIDI_ACTION_ENUM_SCHEMA, request_.p), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(spl_->SendRecv(u"Frobnicate", request_.p), E_INVALIDARG);

    EXPECT_EQ(spl_->BindDevice(u"No such printer", BIDI_ACCESS_USER), HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(spl_->BindDevice(kPrinter, 0), E_INVALIDARG);
}

}  // namespace
