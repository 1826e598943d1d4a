// The reader of bidirectional XML documents: the printer's schema ("bidi:Schema") and its
// notifications ("bidi:Notification"), read through the XML document object model.
#include <cstring>
#include <memory>
#include <string>

#include "bidispl.h"
#include "msxml2.h"
#include "printerevent.h"
#include "tables.h"

namespace ui {

namespace {

// The position of a name is the numeric value of its type, because ReadAttributes stores the index
// it finds as record.type. The order must therefore follow the constants from BIDI_NULL, 0, to
// BIDI_BLOB, 7.
constexpr const char16_t* kBidiTypeNames[] = {u"BIDI_NULL",   u"BIDI_INT",  u"BIDI_FLOAT", u"BIDI_BOOL",
                                              u"BIDI_STRING", u"BIDI_TEXT", u"BIDI_ENUM",  u"BIDI_BLOB"};

// Takes ownership of the BSTR and frees it. A null one gives an empty string, as SysStringLen
// answers 0 and SysFreeString accepts null.
std::u16string TakeString(BSTR text)
{
    std::u16string result(text != nullptr ? text : u"", SysStringLen(text));
    SysFreeString(text);
    // What follows an embedded NUL is not part of a name or value.
    result.resize(qv_wcslen(result.c_str()));
    return result;
}

bool SameName(const std::u16string& a, const char16_t* b)
{
    return _wcsicmp(a.c_str(), b) == 0;
}

// Owns one interface pointer.
template <class Interface>
class XmlInterface {
public:
    XmlInterface() = default;
    // A copy would release the same reference a second time.
    XmlInterface(const XmlInterface&) = delete;
    XmlInterface& operator=(const XmlInterface&) = delete;
    virtual ~XmlInterface() { Attach(nullptr); }
    // Takes over the caller's reference without adding one, and releases the pointer held before.
    void Attach(Interface* pointer)
    {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = pointer;
    }
    // Serves as the out parameter of COM calls. The old pointer is released first so that
    // overwriting it leaks nothing, and Valid() answers false if the call stores no pointer.
    Interface** Receive()
    {
        Attach(nullptr);
        return &pointer_;
    }
    bool Valid() const { return pointer_ != nullptr; }

protected:
    Interface* pointer_ = nullptr;
};

class XmlNode;

// A child list or an attribute map: a length and items by index.
template <class Interface>
class XmlCollection : public XmlInterface<Interface> {
public:
    // Answers 0 for a missing collection or a failed call, so loops over it need no check of their
    // own.
    LONG Length()
    {
        LONG length = 0;
        if (!this->Valid() || FAILED(this->pointer_->get_length(&length)) || length < 0) return 0;
        return length;
    }
    bool Item(LONG index, XmlNode& node);
};

class XmlNodeList : public XmlCollection<IXMLDOMNodeList> {};

class XmlAttributeMap : public XmlCollection<IXMLDOMNamedNodeMap> {
public:
    std::u16string Name(LONG index);
    std::u16string Value(LONG index);
};

class XmlNode : public XmlInterface<IXMLDOMNode> {
public:
    std::u16string Name()
    {
        BSTR name = nullptr;
        if (!Valid() || FAILED(pointer_->get_nodeName(&name))) return {};
        return TakeString(name);
    }
    std::u16string Text()
    {
        BSTR text = nullptr;
        if (!Valid() || FAILED(pointer_->get_text(&text))) return {};
        return TakeString(text);
    }
    bool IsElement()
    {
        DOMNodeType type = NODE_INVALID;
        return Valid() && SUCCEEDED(pointer_->get_nodeType(&type)) && type == NODE_ELEMENT;
    }
    // Fetched once and kept.
    XmlNodeList& Children()
    {
        // The list stays with this object even if another node is attached later, so the walks use
        // a new XmlNode for each child. A failed fetch leaves a list of length 0.
        if (!children_) {
            children_ = std::make_unique<XmlNodeList>();
            if (Valid()) pointer_->get_childNodes(children_->Receive());
        }
        return *children_;
    }
    bool Attributes(XmlAttributeMap& attributes)
    {
        // Compared with S_OK rather than tested with SUCCEEDED, because a node without attributes
        // answers S_FALSE, which is a success code.
        return Valid() && pointer_->get_attributes(attributes.Receive()) == S_OK && attributes.Valid();
    }
    bool FirstChild(XmlNode& child)
    {
        return Valid() && pointer_->get_firstChild(child.Receive()) == S_OK && child.Valid();
    }
    // The value of the first attribute of that name (without regard to case); empty when none.
    std::u16string Attribute(const char16_t* name)
    {
        XmlAttributeMap attributes;
        if (!Attributes(attributes)) return {};
        for (LONG i = 0, n = attributes.Length(); i < n; ++i)
            if (SameName(attributes.Name(i), name)) return attributes.Value(i);
        return {};
    }

private:
    std::unique_ptr<XmlNodeList> children_;
};

template <class Interface>
bool XmlCollection<Interface>::Item(LONG index, XmlNode& node)
{
    return this->Valid() && this->pointer_->get_item(index, node.Receive()) == S_OK && node.Valid();
}

std::u16string XmlAttributeMap::Name(LONG index)
{
    XmlNode item;
    return Item(index, item) ? item.Name() : std::u16string();
}

std::u16string XmlAttributeMap::Value(LONG index)
{
    XmlNode item;
    return Item(index, item) ? item.Text() : std::u16string();
}

void StoreText(BidiValueRecord& record, const std::u16string& text)
{
    settings::CopyText(reinterpret_cast<WCHAR*>(record.value), kBidiTextChars + 1, text.c_str());
}

void StoreNumber(BidiValueRecord& record, DWORD number)
{
    std::memcpy(record.value, &number, sizeof(number));
}

DWORD DecimalValue(const std::u16string& text)
{
    // The cast wraps a negative number: -1 is stored as 0xFFFFFFFF.
    return static_cast<DWORD>(qv_wcstol(text.c_str(), nullptr, 10));
}

// The document and the records it fills.
class XmlDocument : public XmlInterface<IXMLDOMDocument> {
public:
    XmlDocument(BidiValueRecord* records, DWORD capacity) : records_(records), capacity_(capacity) {}

    // Must succeed before Read(), which uses the document pointer unchecked. COM has to be
    // initialised on the calling thread. Text that is not well formed makes loadXML answer
    // S_FALSE, which FAILED would let through, so both the result and the flag are tested.
    bool Load(LPCWSTR text)
    {
        if (FAILED(CoCreateInstance(CLSID_DOMDocument30, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                    reinterpret_cast<void**>(Receive()))))
            return false;
        BSTR source = SysAllocString(text);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        HRESULT result = pointer_->loadXML(source, &loaded);
        SysFreeString(source);
        return result == S_OK && loaded == VARIANT_TRUE;
    }

    DWORD Read()
    {
        XmlNode root;
        IXMLDOMElement* element = nullptr;
        if (pointer_->get_documentElement(&element) != S_OK || element == nullptr) return 0;
        // From here root owns the reference that get_documentElement handed out.
        root.Attach(element);
        std::u16string name = root.Name();
        if (SameName(name, u"bidi:Schema"))
            SchemaWalk(root.Children(), u"", u"");
        else if (SameName(name, u"bidi:Notification"))
            NotificationWalk(root.Children());
        return count_;
    }

private:
    // Walks the property tree depth first and fills one record for each installed, value or const
    // element. Each property adds "." and its name to the path; one without a name leaves the path
    // as it was. Property "Printer" holding property "Status" gives ".Printer.Status", and a value
    // named "State" inside it ends up as "\Printer.Status:State". The capacity is tested at each
    // level, since a nested walk may use up the slots.
    void SchemaWalk(XmlNodeList& children, const std::u16string& path, const std::u16string& leaf)
    {
        std::u16string current = leaf.empty() ? path : path + u"." + leaf;
        if (current.size() > kBidiNameChars - 1) current.resize(kBidiNameChars - 1);
        for (LONG i = 0, n = children.Length(); i < n && count_ < capacity_; ++i) {
            XmlNode child;
            if (!children.Item(i, child) || !child.IsElement()) continue;
            std::u16string name = child.Name();
            BidiValueRecord& next = records_[count_];
            if (SameName(name, u"installed")) {
                ReadAttributes(child, current, next);
                ReadLookups(child, next);
                // Set after ReadAttributes, so that these two win over the element's own type and
                // deviceIndex attributes. The value has by then been converted under the type
                // attribute.
                next.type = BIDI_BOOL;
                next.deviceIndex = 1;
                ++count_;
            } else if (SameName(name, u"value")) {
                ReadAttributes(child, current, next);
                ++count_;
            } else if (SameName(name, u"const")) {
                ReadAttributes(child, current, next);
                next.constant[0] = next.constant[1] = 1;
                ++count_;
            } else if (SameName(name, u"property") || SameName(name, u"indexedproperty")) {
                // Set before the nested walk, because next is the slot that the first entry found
                // below will fill.
                if (SameName(name, u"indexedproperty")) next.indexed = 1;
                SchemaWalk(child.Children(), current, child.Attribute(u"name"));
            }
        }
    }

    // Relies on a zeroed record: attributes that are absent leave their fields untouched.
    static void ReadAttributes(XmlNode& node, const std::u16string& path, BidiValueRecord& record)
    {
        std::u16string name = path;
        std::u16string value;
        bool hasValue = false;
        XmlAttributeMap attributes;
        node.Attributes(attributes);
        for (LONG i = 0, n = attributes.Length(); i < n; ++i) {
            std::u16string attribute = attributes.Name(i);
            std::u16string text = attributes.Value(i);
            if (SameName(attribute, u"name")) {
                // The path's leading "." becomes the schema name's backslash.
                name += u":" + text;
                // Cut after each addition, so the name still fits its field with a terminator.
                if (name.size() > kBidiNameChars - 1) name.resize(kBidiNameChars - 1);
                name[0] = u'\\';
            } else if (SameName(attribute, u"oid")) {
                settings::CopyText(record.oid, kBidiOidChars, text.c_str());
            } else if (SameName(attribute, u"value")) {
                // Kept until the loop ends, because the type attribute that decides the conversion
                // may come after the value.
                value = text;
                hasValue = true;
            } else if (SameName(attribute, u"type")) {
                // An unknown type name changes nothing, so the record stays BIDI_NULL and no value
                // is stored.
                for (DWORD type = 0; type < std::size(kBidiTypeNames); ++type)
                    if (SameName(text, kBidiTypeNames[type])) record.type = type;
            } else if (SameName(attribute, u"drvPrinterEvent")) {
                record.printerEvent = SameName(text, u"true") ? 1 : 0;
            } else if (SameName(attribute, u"deviceIndex")) {
                record.deviceIndex = SameName(text, u"true") ? 1 : 0;
            } else if (SameName(attribute, u"refreshInterval")) {
                DWORD interval = static_cast<DWORD>(qv_wcstoul(text.c_str(), nullptr, 10));
                // Raises short intervals to the minimum; an interval of 0 becomes
                // kMinRefreshInterval as well.
                record.refreshInterval = interval < kMinRefreshInterval ? kMinRefreshInterval : interval;
            }
        }
        settings::CopyText(record.name, kBidiNameChars, name.c_str());
        // The element's text counts only when there is no value attribute. An attribute that is
        // present but empty still takes precedence over the text.
        if (!hasValue) {
            value = node.Text();
            hasValue = !value.empty();
        }
        if (!hasValue) return;
        // The remaining types keep their name and flags, but their value bytes are not written.
        switch (record.type) {
            case BIDI_INT:
                StoreNumber(record, DecimalValue(value));
                break;
            case BIDI_BOOL:
                // Any beginning of "TRUE" counts as true, "t" as much as "true".
                StoreNumber(record, _wcsnicmp(value.c_str(), u"TRUE", value.size()) == 0 ? 1 : 0);
                break;
            case BIDI_STRING:
            case BIDI_TEXT:
                StoreText(record, value);
                break;
            default:
                break;
        }
    }

    // Collects up to kBidiLookups texts from the lookup children. Each gives its own text or, when
    // that is empty, its value attribute. Both loops test the limit, since either can take the
    // last slot.
    static void ReadLookups(XmlNode& node, BidiValueRecord& record)
    {
        int used = 0;
        XmlNodeList& children = node.Children();
        for (LONG i = 0, n = children.Length(); i < n && used < kBidiLookups; ++i) {
            XmlNode child;
            if (!children.Item(i, child) || !SameName(child.Name(), u"lookup")) continue;
            std::u16string text = child.Text();
            if (!text.empty()) {
                settings::CopyText(record.lookups[used++], kBidiLookupChars, text.c_str());
                continue;
            }
            XmlAttributeMap attributes;
            child.Attributes(attributes);
            for (LONG a = 0, count = attributes.Length(); a < count && used < kBidiLookups; ++a)
                if (SameName(attributes.Name(a), u"value"))
                    settings::CopyText(record.lookups[used++], kBidiLookupChars, attributes.Value(a).c_str());
        }
    }

    // Reads the schema children of a notification. The name attribute gives the record's name, and
    // the first child gives both type and value: its element name selects the type and its text is
    // converted accordingly. Unlike SchemaWalk it clears each slot itself, because an entry can be
    // abandoned after its name was written.
    void NotificationWalk(XmlNodeList& children)
    {
        struct TypeName {
            const char16_t* name;
            DWORD type;
        };
        // The order decides when a shortened name fits several types: "BIDI_" is taken as
        // BIDI_INT, while "BIDI_S" fits BIDI_STRING alone.
        static constexpr TypeName kTypes[] = {{u"BIDI_INT", BIDI_INT},
                                              {u"BIDI_BOOL", BIDI_BOOL},
                                              {u"BIDI_STRING", BIDI_STRING},
                                              {u"BIDI_TEXT", BIDI_TEXT}};
        for (LONG i = 0, n = children.Length(); i < n && count_ < capacity_; ++i) {
            XmlNode child;
            if (!children.Item(i, child) || !child.IsElement() || !SameName(child.Name(), u"schema")) continue;
            BidiValueRecord& record = records_[count_];
            // A record left by an entry that was not counted starts over.
            std::memset(&record, 0, sizeof(record));
            settings::CopyText(record.name, kBidiNameChars, child.Attribute(u"name").c_str());
            XmlNode value;
            // Skipping without counting leaves the slot to the next schema element, so entries
            // lacking a usable value make no gaps.
            if (!child.FirstChild(value)) continue;
            // The value element's name need only be the beginning of a type's name.
            std::u16string typeName = value.Name();
            const TypeName* match = nullptr;
            for (const TypeName& type : kTypes) {
                if (_wcsnicmp(type.name, typeName.c_str(), typeName.size()) == 0) {
                    match = &type;
                    break;
                }
            }
            if (match == nullptr) continue;
            std::u16string text = value.Text();
            record.type = match->type;
            // A boolean must begin with all four letters here: "t" stores 0, whereas the schema
            // reader stores 1 for it.
            if (match->type == BIDI_INT)
                StoreNumber(record, DecimalValue(text));
            else if (match->type == BIDI_BOOL)
                StoreNumber(record, _wcsnicmp(text.c_str(), u"true", 4) == 0 ? 1 : 0);
            else
                StoreText(record, text);
            ++count_;
        }
    }

    // Borrowed from the caller, which keeps ownership; the buffer must hold at least capacity_
    // records.
    BidiValueRecord* records_;
    DWORD capacity_;
    // Both the number of finished records and the index of the slot being filled, so it is raised
    // only once an entry is complete.
    DWORD count_ = 0;
};

}  // namespace

// Allocates a fixed block of kBidiXmlCapacity records on the process heap and passes it to the
// caller, who has to release it with HeapFree. If allocation or loading fails, *records is null. A
// document that loads but yields no entries also answers 0, yet the block is still handed over, so
// the pointer and not the count tells whether there is something to free.
DWORD ParseBidiXml(LPCWSTR text, BidiValueRecord** records)
{
    if (records == nullptr) return 0;
    *records = nullptr;
    constexpr SIZE_T kBytes = kBidiXmlCapacity * sizeof(BidiValueRecord);
    auto* allocated = static_cast<BidiValueRecord*>(HeapAlloc(GetProcessHeap(), 0, kBytes));
    if (allocated == nullptr) return 0;
    XmlDocument document(allocated, kBidiXmlCapacity);
    if (!document.Load(text)) {
        HeapFree(GetProcessHeap(), 0, allocated);
        return 0;
    }
    // HeapAlloc was not asked for zeroed memory, and SchemaWalk sets only the fields it finds, so
    // clearing has to come before Read(). Entries beyond the capacity are dropped.
    std::memset(allocated, 0, kBytes);
    *records = allocated;
    return document.Read();
}

}  // namespace ui
