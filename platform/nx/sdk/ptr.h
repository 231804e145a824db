// Ptr: a smart pointer that holds one reference of a reference-counted object.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace nx::sdk {

/**
 * Holds one reference of an object that has addRef() and releaseRef(). Constructing from a
 * raw pointer takes over a reference the caller already owns (use shareToPtr() to add one).
 */
template<class T>
class Ptr
{
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    explicit Ptr(T* ptr): m_ptr(ptr) {}

    Ptr(const Ptr& other): m_ptr(other.m_ptr) { addRef(); }
    Ptr(Ptr&& other) noexcept: m_ptr(other.releasePtr()) {}

    template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ptr(const Ptr<U>& other): m_ptr(other.get()) { addRef(); }

    template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ptr(Ptr<U>&& other) noexcept: m_ptr(other.releasePtr()) {}

    ~Ptr() { reset(); }

    Ptr& operator=(Ptr other) noexcept
    {
        swap(other);
        return *this;
    }

    void swap(Ptr& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

    /** Gives up the reference without releasing it; the caller now owns it. */
    T* releasePtr()
    {
        T* ptr = m_ptr;
        m_ptr = nullptr;
        return ptr;
    }

    /** Releases the held reference, if any. */
    void reset()
    {
        if (m_ptr)
            releasePtr()->releaseRef();
    }

    template<class U>
    bool operator==(const Ptr<U>& other) const { return m_ptr == other.get(); }
    template<class U>
    bool operator!=(const Ptr<U>& other) const { return m_ptr != other.get(); }
    bool operator==(std::nullptr_t) const { return m_ptr == nullptr; }
    bool operator!=(std::nullptr_t) const { return m_ptr != nullptr; }

private:
    void addRef() const
    {
        if (m_ptr)
            m_ptr->addRef();
    }

    T* m_ptr = nullptr;
};

/** Takes over a reference the caller owns (e.g. a pointer returned by an interface getter). */
template<class T>
Ptr<T> toPtr(T* ptr)
{
    return Ptr<T>(ptr);
}

/** Adds a reference, for a pointer the caller only borrows. */
template<class T>
Ptr<T> shareToPtr(T* ptr)
{
    if (ptr)
        ptr->addRef();
    return Ptr<T>(ptr);
}

/** A new reference to the held object (null for an empty Ptr), for getters that hand one out. */
template<class T>
T* newReference(const Ptr<T>& ptr)
{
    return shareToPtr(ptr.get()).releasePtr();
}

/** Creates the object with new; its reference count starts at 1, held by the Ptr. */
template<class T, class... Args>
Ptr<T> makePtr(Args&&... args)
{
    return Ptr<T>(new T(std::forward<Args>(args)...));
}

} // namespace nx::sdk
