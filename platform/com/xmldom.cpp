// The XML document object over libxml2. A loaded tree is shared by every node object handed
// out from it, so a node stays valid for as long as anyone holds it, even after its document
// was released or loaded again.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com.h"
#include "msxml2.h"
#include "qvplat/boundary.h"
#include "qvwstr.h"
#include "qvutf16.h"

namespace qvcom {

namespace {

using Tree = std::shared_ptr<xmlDoc>;

HRESULT NewBstr(const std::u16string& text, BSTR* out)
{
    if (out == nullptr) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

std::u16string Wide(const xmlChar* text)
{
    return text != nullptr ? qv::Utf16FromUtf8(reinterpret_cast<const char*>(text)) : std::u16string();
}

std::u16string QualifiedName(const xmlChar* name, const xmlNs* ns)
{
    std::u16string result;
    if (ns != nullptr && ns->prefix != nullptr) result = Wide(ns->prefix) + u":";
    return result + Wide(name);
}

// A document loaded with white space that is not kept shows no text nodes made of white space
// alone; the bidirectional readers take an element's first child for its value's element.
void DropBlankText(xmlNodePtr parent)
{
    for (xmlNodePtr child = parent->children; child != nullptr;) {
        xmlNodePtr next = child->next;
        if (child->type == XML_TEXT_NODE && xmlIsBlankNode(child)) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        } else if (child->type == XML_ELEMENT_NODE) {
            DropBlankText(child);
        }
        child = next;
    }
}

HRESULT NewNode(const Tree& tree, xmlNodePtr node, REFIID riid, void** object);

// A child list or an attribute map: the nodes as they were when it was asked for.
template <class Interface>
class NodeCollection : public Object<Interface> {
public:
    NodeCollection(const IID& id, Tree tree, std::vector<xmlNodePtr> nodes)
        : id_(id), tree_(std::move(tree)), nodes_(std::move(nodes))
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        return this->Answer(riid, object, {id_});
    }
    HRESULT STDMETHODCALLTYPE get_item(LONG index, IXMLDOMNode** item) override
    {
        if (item == nullptr) return E_INVALIDARG;
        *item = nullptr;
        if (index < 0 || static_cast<size_t>(index) >= nodes_.size()) return S_FALSE;
        return NewNode(tree_, nodes_[index], IID_IXMLDOMNode, reinterpret_cast<void**>(item));
    }
    HRESULT STDMETHODCALLTYPE get_length(LONG* length) override
    {
        if (length == nullptr) return E_INVALIDARG;
        *length = static_cast<LONG>(nodes_.size());
        return S_OK;
    }

private:
    IID id_;
    Tree tree_;
    std::vector<xmlNodePtr> nodes_;
};

// What a node and the document answer alike; `Node()` is the libxml2 node behind the object
// (the document's own node for the document).
template <class Interface>
class NodeBase : public Object<Interface> {
public:
    HRESULT STDMETHODCALLTYPE get_nodeName(BSTR* name) override
    try {
        xmlNodePtr node = Node();
        if (node == nullptr) return NewBstr(u"#document", name);
        switch (node->type) {
            case XML_ELEMENT_NODE:
                return NewBstr(QualifiedName(node->name, node->ns), name);
            case XML_ATTRIBUTE_NODE:
                return NewBstr(QualifiedName(node->name, reinterpret_cast<xmlAttrPtr>(node)->ns), name);
            case XML_TEXT_NODE:
                return NewBstr(u"#text", name);
            case XML_CDATA_SECTION_NODE:
                return NewBstr(u"#cdata-section", name);
            case XML_COMMENT_NODE:
                return NewBstr(u"#comment", name);
            case XML_DOCUMENT_NODE:
                return NewBstr(u"#document", name);
            case XML_DOCUMENT_FRAG_NODE:
                return NewBstr(u"#document-fragment", name);
            default:
                return NewBstr(Wide(node->name), name);
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_nodeType(DOMNodeType* type) override
    {
        if (type == nullptr) return E_INVALIDARG;
        xmlNodePtr node = Node();
        int value = node == nullptr ? NODE_DOCUMENT : static_cast<int>(node->type);
        // libxml2 numbers its node kinds as the DOM does, up to notations.
        *type = value >= NODE_ELEMENT && value <= NODE_NOTATION ? static_cast<DOMNodeType>(value) : NODE_INVALID;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_childNodes(IXMLDOMNodeList** children) override
    try {
        if (children == nullptr) return E_INVALIDARG;
        *children = nullptr;
        std::vector<xmlNodePtr> nodes;
        xmlNodePtr node = Node();
        if (node != nullptr && node->type != XML_ENTITY_REF_NODE)
            for (xmlNodePtr child = node->children; child != nullptr; child = child->next)
                nodes.push_back(child);
        return Deliver(new NodeCollection<IXMLDOMNodeList>(IID_IXMLDOMNodeList, CurrentTree(), std::move(nodes)),
                       IID_IXMLDOMNodeList, reinterpret_cast<void**>(children));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_attributes(IXMLDOMNamedNodeMap** attributes) override
    try {
        if (attributes == nullptr) return E_INVALIDARG;
        *attributes = nullptr;
        xmlNodePtr node = Node();
        if (node == nullptr || node->type != XML_ELEMENT_NODE) return S_FALSE;
        std::vector<xmlNodePtr> list;
        for (xmlAttrPtr attribute = node->properties; attribute != nullptr; attribute = attribute->next)
            list.push_back(reinterpret_cast<xmlNodePtr>(attribute));
        return Deliver(new NodeCollection<IXMLDOMNamedNodeMap>(IID_IXMLDOMNamedNodeMap, CurrentTree(), std::move(list)),
                       IID_IXMLDOMNamedNodeMap, reinterpret_cast<void**>(attributes));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_firstChild(IXMLDOMNode** child) override
    {
        if (child == nullptr) return E_INVALIDARG;
        *child = nullptr;
        xmlNodePtr node = Node();
        if (node == nullptr || node->children == nullptr || node->type == XML_ENTITY_REF_NODE) return S_FALSE;
        return NewNode(CurrentTree(), node->children, IID_IXMLDOMNode, reinterpret_cast<void**>(child));
    }
    HRESULT STDMETHODCALLTYPE get_text(BSTR* text) override
    try {
        if (text == nullptr) return E_INVALIDARG;
        xmlNodePtr node = Node();
        if (node == nullptr) return NewBstr(u"", text);
        xmlChar* content = xmlNodeGetContent(node);
        std::u16string wide = Wide(content);
        xmlFree(content);
        return NewBstr(wide, text);
    } catch (...) {
        return E_OUTOFMEMORY;
    }

protected:
    virtual xmlNodePtr Node() const = 0;
    virtual Tree CurrentTree() const = 0;
};

class DomNode : public NodeBase<IXMLDOMElement> {
public:
    DomNode(Tree tree, xmlNodePtr node) : tree_(std::move(tree)), node_(node) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (node_->type == XML_ELEMENT_NODE) return Answer(riid, object, {IID_IXMLDOMNode, IID_IXMLDOMElement});
        return Answer(riid, object, {IID_IXMLDOMNode});
    }

protected:
    xmlNodePtr Node() const override { return node_; }
    Tree CurrentTree() const override { return tree_; }

private:
    Tree tree_;
    xmlNodePtr node_;
};

HRESULT NewNode(const Tree& tree, xmlNodePtr node, REFIID riid, void** object)
try {
    return Deliver(new DomNode(tree, node), riid, object);
} catch (...) {
    return E_OUTOFMEMORY;
}

// Parses text as the document does: the text is Unicode whatever its declaration says, no
// network, no entity substitution, no messages on the process's error output. A document that
// breaks the namespace rules (an undeclared prefix) is no document either.
Tree Parse(const std::u16string& text)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    std::string utf8 = qv::Utf8FromUtf16(text);
    if (utf8.size() > 0x7FFFFFFF) return nullptr;
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> context(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!context) return nullptr;
    xmlDocPtr doc = xmlCtxtReadMemory(context.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    Tree tree(doc, xmlFreeDoc);
    if (!tree || !context->wellFormed || !context->nsWellFormed || xmlDocGetRootElement(doc) == nullptr) return nullptr;
    DropBlankText(xmlDocGetRootElement(doc));
    return tree;
}

class DomDocument : public NodeBase<IXMLDOMDocument> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        return Answer(riid, object, {IID_IXMLDOMNode, IID_IXMLDOMDocument});
    }
    HRESULT STDMETHODCALLTYPE loadXML(BSTR text, VARIANT_BOOL* success) override
    try {
        if (success != nullptr) *success = VARIANT_FALSE;
        tree_.reset();
        tree_ = Parse(std::u16string(text != nullptr ? text : u"", SysStringLen(text)));
        if (!tree_) return S_FALSE;
        if (success != nullptr) *success = VARIANT_TRUE;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_documentElement(IXMLDOMElement** element) override
    {
        if (element == nullptr) return E_INVALIDARG;
        *element = nullptr;
        xmlNodePtr root = tree_ ? xmlDocGetRootElement(tree_.get()) : nullptr;
        if (root == nullptr) return S_FALSE;
        return NewNode(tree_, root, IID_IXMLDOMElement, reinterpret_cast<void**>(element));
    }

protected:
    xmlNodePtr Node() const override { return tree_ ? reinterpret_cast<xmlNodePtr>(tree_.get()) : nullptr; }
    Tree CurrentTree() const override { return tree_; }

private:
    Tree tree_;
};

}  // namespace

HRESULT CreateDomDocument(REFIID riid, void** object)
{
    return Deliver(new (std::nothrow) DomDocument, riid, object);
}

}  // namespace qvcom
