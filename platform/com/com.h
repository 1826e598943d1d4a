// What the COM area's files share: the reference-counted base of its objects and the creators
// of the classes CoCreateInstance knows.
#pragma once

#include <atomic>
#include <initializer_list>

#include "objbase.h"

namespace qvcom {

// One object implementing `Interface` (and what it derives from); it starts with one reference,
// the creator's.
template <class Interface>
class Object : public Interface {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    Object() = default;
    virtual ~Object() = default;
    // Hands out this object when `riid` is one of `ids`.
    HRESULT Answer(REFIID riid, void** object, std::initializer_list<IID> ids)
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        for (const IID& id : ids) {
            if (riid == id) {
                *object = static_cast<Interface*>(this);
                AddRef();
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }

private:
    std::atomic<ULONG> references_{1};
};

// Hands the new object out under `riid` and drops the creator's reference.
template <class T>
HRESULT Deliver(T* created, REFIID riid, void** object)
{
    if (created == nullptr) return E_OUTOFMEMORY;
    HRESULT result = created->QueryInterface(riid, object);
    created->Release();
    return result;
}

HRESULT CreateDomDocument(REFIID riid, void** object);
HRESULT CreateBidiSpl(REFIID riid, void** object);
HRESULT CreateBidiRequest(REFIID riid, void** object);

}  // namespace qvcom
