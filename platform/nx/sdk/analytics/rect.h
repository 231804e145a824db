#pragma once

namespace nx::sdk::analytics {

/** A box in frame fractions (0 to 1): left edge, top edge, width and height. */
struct Rect
{
    Rect() = default;
    Rect(float x, float y, float width, float height): x(x), y(y), width(width), height(height) {}

    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool operator==(const Rect& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

} // namespace nx::sdk::analytics
