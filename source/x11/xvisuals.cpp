// The server's visuals and depths, built once from the host screen and pixel formats.

#include "platform/knativesystem.h"
#include "platform/linux/platform.h"
#include "platform/sdl/knativescreen.h"
#include "x11/xserver.h"

namespace {

constexpr U32 PSEUDO_COLOR = 3;
constexpr U32 TRUE_COLOR = 4;

// The mask of a colour channel of a host pixel format (the host's byte counts, however large).
U32 channelMask(U8 bits, U8 shift) {
    U64 mask = bits >= 32 ? 0xFFFFFFFFull : (U64{1} << bits) - 1;
    return shift >= 32 ? 0 : static_cast<U32>(mask << shift);
}

}  // namespace

std::vector<tagPixelFormat> XServer::hostPixelFormats() {
    if (pixelFormatSource) {
        return pixelFormatSource();
    }
    // Index 0 is no format; the host fills 1 to count.
    std::vector<tagPixelFormat> formats(64);
    S32 count = getPixelFormats(formats.data(), static_cast<S32>(formats.size()));
    formats.resize(count > 0 ? static_cast<size_t>(count) + 1 : 1);
    return formats;
}

void XServer::initDepths() {
    U32 bpp = 32;
    if (std::shared_ptr<KNativeScreen> screen = KNativeSystem::getScreen()) {
        bpp = screen->screenBpp();
    }
    depths.clear();
    depths.push_back(bpp);
    for (U32 depth : {32u, 24u, 16u, 8u}) {
        if (depth != bpp) {
            depths.push_back(depth);
        }
    }
}

std::shared_ptr<Visual> XServer::addVisual(U32 red, U32 green, U32 blue, U32 depth, U32 bitsPerRgb,
                                           U32 pixelFormatIndex) {
    auto visual = std::make_shared<Visual>();
    visual->ext_data = pixelFormatIndex;
    visual->visualid = getNextId();
    visual->c_class = bitsPerRgb < 9 ? PSEUDO_COLOR : TRUE_COLOR;
    visual->red_mask = red;
    visual->green_mask = green;
    visual->blue_mask = blue;
    visual->bits_per_rgb = bitsPerRgb;
    visual->map_entries = 256;
    auto* list = visualsByDepth.get_slot(depth);
    if (!list) {
        visualsByDepth.set(depth, std::make_shared<std::vector<std::shared_ptr<Visual>>>());
        list = visualsByDepth.get_slot(depth);
    }
    list->value->push_back(visual);
    visualsById.set(visual->visualid, visual);
    return visual;
}

void XServer::initVisuals() {
    std::shared_ptr<Visual> base32 = addVisual(0xFF0000, 0xFF00, 0xFF, 32, 32, 0);
    addVisual(0xFF0000, 0xFF00, 0xFF, 24, 32, 0);
    std::shared_ptr<Visual> base16 = addVisual(0xF800, 0x7E0, 0x1F, 16, 16, 0);
    std::shared_ptr<Visual> base8 = addVisual(0, 0, 0, 8, 8, 0);
    // Each base visual takes the index of the first host format equal to it; the depth-24
    // visual shares the depth-32 layout and never takes one. Every other format adds a visual.
    std::shared_ptr<Visual> unmatched[] = {base32, base16, base8};
    std::vector<tagPixelFormat> formats = hostPixelFormats();
    for (U32 i = 1; i < formats.size(); i++) {
        const tagPixelFormat& format = formats[i];
        U32 bits = format.cColorBits;
        U32 red = channelMask(format.cRedBits, format.cRedShift);
        U32 green = channelMask(format.cGreenBits, format.cGreenShift);
        U32 blue = channelMask(format.cBlueBits, format.cBlueShift);
        bool matched = false;
        for (std::shared_ptr<Visual>& base : unmatched) {
            if (base && base->red_mask == red && base->green_mask == green && base->blue_mask == blue &&
                base->bits_per_rgb == bits) {
                base->ext_data = i;
                base = nullptr;
                matched = true;
                break;
            }
        }
        if (!matched) {
            addVisual(red, green, blue, bits, bits, i);
        }
    }
}

std::vector<std::shared_ptr<Visual>> XServer::getVisualsOfDepth(U32 depth) {
    auto* slot = visualsByDepth.get_slot(depth);
    return slot ? *slot->value : std::vector<std::shared_ptr<Visual>>();
}

std::shared_ptr<Visual> XServer::getVisual(U32 id) {
    auto* slot = visualsById.get_slot(id);
    return slot ? slot->value : nullptr;
}
