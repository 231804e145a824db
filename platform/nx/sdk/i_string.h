// Text interfaces handed across the plugin boundary: a text, a list of texts, a text map.
#pragma once

#include <nx/sdk/ref_countable.h>

namespace nx::sdk {

class IString: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::IString"; }

    /** Valid while the object lives; never null. */
    virtual const char* str() const = 0;
};

class IStringList: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::IStringList"; }

    virtual int count() const = 0;
    /** Null when the index is out of range. */
    virtual const char* at(int index) const = 0;
};

/** Texts keyed by unique texts; every returned text is valid while the map lives. */
class IStringMap: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::IStringMap"; }

    virtual int count() const = 0;
    /** Null when the index is out of range. */
    virtual const char* key(int index) const = 0;
    virtual const char* value(int index) const = 0;
    /** Null when the key is absent. */
    virtual const char* value(const char* key) const = 0;
};

} // namespace nx::sdk
