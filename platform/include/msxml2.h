// The XML document object model: a document loaded from text, its nodes, child lists and
// attribute maps. Written for this project; the platform's document parses with libxml2.
#pragma once

#include "oleauto.h"

inline constexpr CLSID CLSID_DOMDocument30 = QV_COM_GUID(0x20);
inline constexpr IID IID_IXMLDOMDocument = QV_COM_GUID(0x21);
inline constexpr IID IID_IXMLDOMNode = QV_COM_GUID(0x22);
inline constexpr IID IID_IXMLDOMElement = QV_COM_GUID(0x23);
inline constexpr IID IID_IXMLDOMNodeList = QV_COM_GUID(0x24);
inline constexpr IID IID_IXMLDOMNamedNodeMap = QV_COM_GUID(0x25);

typedef enum tagDOMNodeType {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_ENTITY = 6,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
    NODE_DOCUMENT_FRAGMENT = 11,
    NODE_NOTATION = 12
} DOMNodeType;

struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;

struct IXMLDOMNode : IUnknown {
    // Qualified name ("bidi:Schema"), or "#text", "#comment", "#cdata-section", "#document".
    virtual HRESULT STDMETHODCALLTYPE get_nodeName(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_nodeType(DOMNodeType* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_childNodes(IXMLDOMNodeList** children) = 0;
    // S_FALSE and no map for a node that has no attributes (anything but an element).
    virtual HRESULT STDMETHODCALLTYPE get_attributes(IXMLDOMNamedNodeMap** attributes) = 0;
    // S_FALSE and no node when there is no first child.
    virtual HRESULT STDMETHODCALLTYPE get_firstChild(IXMLDOMNode** child) = 0;
    // The text of the node and everything below it; an attribute's value.
    virtual HRESULT STDMETHODCALLTYPE get_text(BSTR* text) = 0;

protected:
    ~IXMLDOMNode() = default;
};

struct IXMLDOMElement : IXMLDOMNode {
protected:
    ~IXMLDOMElement() = default;
};

struct IXMLDOMNodeList : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_item(LONG index, IXMLDOMNode** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_length(LONG* length) = 0;

protected:
    ~IXMLDOMNodeList() = default;
};

struct IXMLDOMNamedNodeMap : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_item(LONG index, IXMLDOMNode** item) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_length(LONG* length) = 0;

protected:
    ~IXMLDOMNamedNodeMap() = default;
};

struct IXMLDOMDocument : IXMLDOMNode {
    // *success VARIANT_TRUE when the text was well-formed XML (namespaces included); otherwise
    // VARIANT_FALSE, S_FALSE, and the document is empty.
    virtual HRESULT STDMETHODCALLTYPE loadXML(BSTR text, VARIANT_BOOL* success) = 0;
    // S_FALSE and no element when the document is empty.
    virtual HRESULT STDMETHODCALLTYPE get_documentElement(IXMLDOMElement** element) = 0;

protected:
    ~IXMLDOMDocument() = default;
};
