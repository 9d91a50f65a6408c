#include "engine/ColourBoost.h"

void BoostColourPixels(std::uint8_t*, std::size_t)
{
}
