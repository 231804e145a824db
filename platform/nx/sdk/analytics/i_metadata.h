// Interfaces of the data a device agent and the host exchange: attributes, metadata, packets.
#pragma once

#include <cstdint>

#include <nx/sdk/analytics/rect.h>
#include <nx/sdk/ref_countable.h>
#include <nx/sdk/uuid.h>

namespace nx::sdk {

class IAttribute: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::IAttribute"; }

    virtual const char* name() const = 0;
    virtual const char* value() const = 0;
    virtual float confidence() const = 0;
};

} // namespace nx::sdk

namespace nx::sdk::analytics {

/** Every text returned is valid while the object lives and never null. */
class IMetadata: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::analytics::IMetadata"; }

    virtual const char* typeId() const = 0;
    virtual float confidence() const = 0;
    virtual int attributeCount() const = 0;
    /** A new reference that the caller releases; null when out of range. */
    virtual const IAttribute* attribute(int index) const = 0;
};

class IObjectMetadata: public IMetadata
{
public:
    using BaseInterface = IMetadata;
    static const char* interfaceId() { return "nx::sdk::analytics::IObjectMetadata"; }

    virtual Uuid trackId() const = 0;
    virtual Rect boundingBox() const = 0;
};

class IEventMetadata: public IMetadata
{
public:
    using BaseInterface = IMetadata;
    static const char* interfaceId() { return "nx::sdk::analytics::IEventMetadata"; }

    virtual const char* caption() const = 0;
    virtual const char* description() const = 0;
    virtual bool isActive() const = 0;
    virtual const char* key() const = 0;
};

class IDataPacket: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::analytics::IDataPacket"; }

    virtual int64_t timestampUs() const = 0;
};

/** Tell the kinds apart with queryInterfacePtr<const IObjectMetadataPacket>(packet) etc. */
class IMetadataPacket: public IDataPacket
{
public:
    using BaseInterface = IDataPacket;
    static const char* interfaceId() { return "nx::sdk::analytics::IMetadataPacket"; }

    virtual int64_t durationUs() const = 0;
};

class IObjectMetadataPacket: public IMetadataPacket
{
public:
    using BaseInterface = IMetadataPacket;
    static const char* interfaceId() { return "nx::sdk::analytics::IObjectMetadataPacket"; }

    virtual int count() const = 0;
    /** A new reference that the caller releases; null when out of range. */
    virtual const IObjectMetadata* at(int index) const = 0;
};

class IEventMetadataPacket: public IMetadataPacket
{
public:
    using BaseInterface = IMetadataPacket;
    static const char* interfaceId() { return "nx::sdk::analytics::IEventMetadataPacket"; }

    virtual int count() const = 0;
    /** A new reference that the caller releases; null when out of range. */
    virtual const IEventMetadata* at(int index) const = 0;
};

class ICompressedVideoPacket: public IDataPacket
{
public:
    using BaseInterface = IDataPacket;
    static const char* interfaceId() { return "nx::sdk::analytics::ICompressedVideoPacket"; }

    /** Valid while the object lives and never null. */
    virtual const char* codec() const = 0;
    virtual const char* data() const = 0;
    virtual int dataSize() const = 0;
};

} // namespace nx::sdk::analytics
