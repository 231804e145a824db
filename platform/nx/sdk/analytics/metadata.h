// Value classes for attributes, object and event metadata and their packets (plugin side).
#pragma once

#include <string>
#include <vector>

#include <nx/sdk/analytics/i_metadata.h>
#include <nx/sdk/ptr.h>

namespace nx::sdk {

// Immutable name, value and confidence; the confidence defaults to 1.0, and since every member is
// const, the texts that name() and value() return stay valid for the attribute's whole life.
class Attribute: public RefCountable<IAttribute>
{
public:
    Attribute(std::string name, std::string value, float confidence = 1.0f):
        m_name(std::move(name)), m_value(std::move(value)), m_confidence(confidence)
    {
    }

    const char* name() const override { return m_name.c_str(); }
    const char* value() const override { return m_value.c_str(); }
    float confidence() const override { return m_confidence; }

private:
    const std::string m_name;
    const std::string m_value;
    const float m_confidence;
};

} // namespace nx::sdk

namespace nx::sdk::analytics {

namespace detail {

/** Getter of a new reference to the index-th element, null when out of range. */
template<class Item>
const Item* newReferenceAt(const std::vector<Ptr<const Item>>& items, int index)
{
    // The size is cast to int so that a negative index compares as a signed number; with 3 items,
    // both index 3 and index -1 give null.
    if (index < 0 || index >= static_cast<int>(items.size()))
        return nullptr;
    // The caller owns the reference this returns and must release it; when the items come from
    // addAttribute() or addItem(), an in-range index never gives null, because those methods skip
    // null pointers.
    return newReference(items[static_cast<size_t>(index)]);
}

/** What object and event metadata share: type id, confidence (1.0 by default), attributes. */
template<class Interface>
class MetadataBase: public RefCountable<Interface>
{
public:
    const char* typeId() const override { return m_typeId.c_str(); }
    float confidence() const override { return m_confidence; }
    // The count covers only the stored non-null attributes, so it matches the indices that
    // attribute() accepts.
    int attributeCount() const override { return static_cast<int>(m_attributes.size()); }

    const IAttribute* attribute(int index) const override
    {
        // Each call hands out one more reference, so two calls for the same index need two
        // releases.
        return newReferenceAt(m_attributes, index);
    }

    void setTypeId(std::string typeId) { m_typeId = std::move(typeId); }
    void setConfidence(float confidence) { m_confidence = confidence; }

    void addAttribute(Ptr<const IAttribute> attribute)
    {
        // A null attribute is dropped without notice: adding null and then one attribute leaves
        // attributeCount() at 1.
        if (attribute)
            m_attributes.push_back(std::move(attribute));
    }

private:
    std::string m_typeId;
    // The confidence stays 1.0 unless setConfidence() is called.
    float m_confidence = 1.0f;
    std::vector<Ptr<const IAttribute>> m_attributes;
};

/** A timestamped list of items; each item is held by a reference of the packet. */
template<class Interface, class Item>
class MetadataPacketBase: public RefCountable<Interface>
{
public:
    int64_t timestampUs() const override { return m_timestampUs; }
    int64_t durationUs() const override { return m_durationUs; }
    int count() const override { return static_cast<int>(m_items.size()); }
    // Like attribute(), at() returns a new reference that the caller releases.
    const Item* at(int index) const override { return newReferenceAt(m_items, index); }

    void setTimestampUs(int64_t timestampUs) { m_timestampUs = timestampUs; }
    void setDurationUs(int64_t durationUs) { m_durationUs = durationUs; }

    /** Keeps a reference of its own; the caller keeps its Ptr. */
    void addItem(Ptr<const Item> item)
    {
        // A null item is skipped, so count() and at() never see it.
        if (item)
            m_items.push_back(std::move(item));
    }

    /** Adds a reference of its own; the caller keeps its reference. */
    void addItem(const Item* item) { addItem(shareToPtr(item)); }

    // Drops only the packet's own references; an item still held by another Ptr survives.
    void clear() { m_items.clear(); }

private:
    // A new packet has a timestamp and a duration of 0 until the setters are called.
    int64_t m_timestampUs = 0;
    int64_t m_durationUs = 0;
    std::vector<Ptr<const Item>> m_items;
};

} // namespace detail

// Adds a track id and a bounding box to the shared base; both getters return copies of the stored
// values.
class ObjectMetadata: public detail::MetadataBase<IObjectMetadata>
{
public:
    Uuid trackId() const override { return m_trackId; }
    Rect boundingBox() const override { return m_boundingBox; }

    void setTrackId(const Uuid& trackId) { m_trackId = trackId; }
    void setBoundingBox(const Rect& boundingBox) { m_boundingBox = boundingBox; }

private:
    Uuid m_trackId;
    Rect m_boundingBox;
};

// Every text starts empty, so the getters return an empty string rather than null before the
// setters run; isActive() starts false.
class EventMetadata: public detail::MetadataBase<IEventMetadata>
{
public:
    const char* caption() const override { return m_caption.c_str(); }
    const char* description() const override { return m_description.c_str(); }
    bool isActive() const override { return m_isActive; }
    const char* key() const override { return m_key.c_str(); }

    void setCaption(std::string caption) { m_caption = std::move(caption); }
    void setDescription(std::string description) { m_description = std::move(description); }
    void setIsActive(bool isActive) { m_isActive = isActive; }
    void setKey(std::string key) { m_key = std::move(key); }

private:
    std::string m_caption;
    std::string m_description;
    bool m_isActive = false;
    std::string m_key;
};

// Nothing is added to the shared packet base; this type and EventMetadataPacket differ only in the
// interface and the item type they expose.
class ObjectMetadataPacket:
    public detail::MetadataPacketBase<IObjectMetadataPacket, IObjectMetadata>
{
};

class EventMetadataPacket:
    public detail::MetadataPacketBase<IEventMetadataPacket, IEventMetadata>
{
};

/** Host-side video frame, to push frames into a device agent. */
class CompressedVideoPacket: public RefCountable<ICompressedVideoPacket>
{
public:
    // The payload is kept in a std::string, so it may hold zero bytes; callers must read data()
    // together with dataSize() rather than as a C string.
    CompressedVideoPacket(int64_t timestampUs, std::string codec, std::string data):
        m_timestampUs(timestampUs), m_codec(std::move(codec)), m_data(std::move(data))
    {
    }

    int64_t timestampUs() const override { return m_timestampUs; }
    const char* codec() const override { return m_codec.c_str(); }
    const char* data() const override { return m_data.data(); }
    // The size is narrowed to int to fit the interface's return type.
    int dataSize() const override { return static_cast<int>(m_data.size()); }

private:
    const int64_t m_timestampUs;
    const std::string m_codec;
    const std::string m_data;
};

} // namespace nx::sdk::analytics
