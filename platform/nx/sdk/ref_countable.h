// Reference counting: the base of every interface, its implementation and queryInterface.
#pragma once

#include <atomic>
#include <cstring>
#include <type_traits>

#include <nx/sdk/ptr.h>

namespace nx::sdk {

/**
 * Base of every interface. Each interface declares `using BaseInterface = <its parent>;` and
 * `static const char* interfaceId()`, a text unique to it, so queryInterface can walk the chain.
 */
class IRefCountable
{
public:
    static const char* interfaceId() { return "nx::sdk::IRefCountable"; }

    virtual ~IRefCountable() = default;

    /** The object as the interface of that id, with a new reference; null if not implemented. */
    virtual IRefCountable* queryInterface(const char* interfaceId) = 0;

    /** Both return the new count; releaseRef deletes the object when it reaches 0. */
    virtual int addRef() const = 0;
    virtual int releaseRef() const = 0;
};

namespace detail {

template<class Interface>
IRefCountable* findInterface(Interface* self, const char* interfaceId)
{
    if (std::strcmp(interfaceId, Interface::interfaceId()) == 0)
    {
        self->addRef();
        return self;
    }
    if constexpr (std::is_same_v<Interface, IRefCountable>)
        return nullptr;
    else
        return findInterface<typename Interface::BaseInterface>(self, interfaceId);
}

} // namespace detail

/** Implements IRefCountable for an interface (single chain); starts with a count of 1. */
template<class Interface>
class RefCountable: public Interface
{
public:
    RefCountable(const RefCountable&) = delete;
    RefCountable& operator=(const RefCountable&) = delete;

    IRefCountable* queryInterface(const char* interfaceId) override
    {
        return detail::findInterface<Interface>(this, interfaceId);
    }

    int addRef() const override { return ++m_refCount; }

    int releaseRef() const override
    {
        const int count = --m_refCount;
        if (count == 0)
            delete this;
        return count;
    }

    int refCount() const { return m_refCount; }

protected:
    RefCountable() = default;

private:
    mutable std::atomic<int> m_refCount{1};
};

/** The object as `Interface` (const allowed), or null; the Ptr holds a new reference. */
template<class Interface, class T>
Ptr<Interface> queryInterfacePtr(T* object)
{
    if (!object)
        return nullptr;
    using Wanted = std::remove_const_t<Interface>;
    IRefCountable* found =
        const_cast<std::remove_const_t<T>*>(object)->queryInterface(Wanted::interfaceId());
    return Ptr<Interface>(static_cast<Wanted*>(found));
}

template<class Interface, class T>
Ptr<Interface> queryInterfacePtr(const Ptr<T>& object)
{
    return queryInterfacePtr<Interface>(object.get());
}

} // namespace nx::sdk
