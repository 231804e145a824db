// The metadata types a host asks a device agent for: object and event type id lists.
#pragma once

#include <string>

#include <nx/sdk/helpers.h>

namespace nx::sdk::analytics {

class IMetadataTypes: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::analytics::IMetadataTypes"; }

    /** New references that the caller releases; a host may give null for a missing list. */
    virtual const IStringList* eventTypeIds() const = 0;
    virtual const IStringList* objectTypeIds() const = 0;
};

class MetadataTypes: public RefCountable<IMetadataTypes>
{
public:
    const IStringList* eventTypeIds() const override { return newReference(m_eventTypeIds); }
    const IStringList* objectTypeIds() const override { return newReference(m_objectTypeIds); }

    void addEventTypeId(std::string typeId) { m_eventTypeIds->addString(std::move(typeId)); }
    void addObjectTypeId(std::string typeId) { m_objectTypeIds->addString(std::move(typeId)); }

private:
    Ptr<StringList> m_eventTypeIds = makePtr<StringList>();
    Ptr<StringList> m_objectTypeIds = makePtr<StringList>();
};

} // namespace nx::sdk::analytics
