/*
 * Implements StringMap's lookups by index and by key over its std::map, and toStdMap, which copies
 * any IStringMap. Indices follow the map's ascending key order. An out-of-range index, an absent
 * key or a null key each give null.
 */
#include "helpers.h"

#include <iterator>

namespace nx::sdk {

const std::pair<const std::string, std::string>* StringMap::itemAt(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    // std::next steps through the map one entry at a time; with keys "a", "b" and "c", index 2
    // gives "c".
    return &*std::next(m_items.begin(), index);
}

const char* StringMap::key(int index) const
{
    const auto* item = itemAt(index);
    return item ? item->first.c_str() : nullptr;
}

const char* StringMap::value(int index) const
{
    const auto* item = itemAt(index);
    return item ? item->second.c_str() : nullptr;
}

const char* StringMap::value(const char* key) const
{
    // The check is needed because find() would build a std::string from the pointer, and building
    // one from null is undefined.
    if (!key)
        return nullptr;
    const auto found = m_items.find(key);
    return found == m_items.end() ? nullptr : found->second.c_str();
}

std::map<std::string, std::string> toStdMap(const IStringMap* map)
{
    std::map<std::string, std::string> copy;
    if (!map)
        return copy;
    for (int i = 0; i < map->count(); ++i)
    {
        const char* key = map->key(i);
        const char* value = map->value(i);
        // Entries with a null key are skipped and a null value becomes empty text; if a key
        // repeats, the later value overwrites the earlier one.
        if (key)
            copy[key] = value ? value : "";
    }
    return copy;
}

} // namespace nx::sdk
