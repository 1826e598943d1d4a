// Device capabilities: what the printer offers, answered from a working copy of its settings.
#include <cstring>
#include <memory>
#include <new>

#include "exports.h"
#include "settings.h"
#include "tables.h"

namespace {

using settings::WorkingCopy;
// Failure is all bits set, so 0 remains a real answer, as for DC_STAPLE.
constexpr DWORD kError = GDI_ERROR;

// Loads the printer's stored settings into a new working copy and merges the caller's DEVMODE into
// it; devmode may be null, and the stored settings then answer alone. A null result stands for
// either a failed allocation or failed settings, and both exports turn it into kError.
std::unique_ptr<WorkingCopy> BuildCopy(HANDLE printer, LPCWSTR deviceName, const DEVMODEW* devmode)
{
    // The nothrow form turns a lack of memory into a null result, so this allocation throws
    // nothing through the extern "C" exports.
    std::unique_ptr<WorkingCopy> copy(new (std::nothrow) WorkingCopy);
    if (!copy) return nullptr;
    DWORD flags = settings::kCopyWorkingCopy | settings::kMergeInput;
    if (!settings::GetSettings(copy.get(), devmode, printer, deviceName, flags)) return nullptr;
    return copy;
}

// The index counts pairs, not bytes: with 4-byte LONGs, pair 1 starts at byte 8. Copying with
// memcpy asks no alignment of the caller's buffer.
void PutLongPair(PVOID output, int index, LONG first, LONG second)
{
    LONG pair[2] = {first, second};
    std::memcpy(static_cast<BYTE*>(output) + index * sizeof(pair), pair, sizeof(pair));
}

// For list capabilities a null output asks for the count alone. No buffer size reaches this
// function, so a caller that passes a buffer must have made room for every entry, normally by
// asking for the count first.
DWORD Answer(const WorkingCopy& copy, WORD capability, PVOID output)
{
    auto* words = static_cast<WORD*>(output);
    auto* dwords = static_cast<DWORD*>(output);
    auto* text = static_cast<WCHAR*>(output);
    switch (capability) {
    case DC_FIELDS:
        return copy.devmode.dm.dmFields;
    case DC_PAPERS: {
        int count = settings::PaperCount();
        if (output) for (int i = 0; i < count; ++i) words[i] = static_cast<WORD>(settings::PaperTable[i].code);
        return static_cast<DWORD>(count);
    }
    case DC_PAPERSIZE: {
        int count = settings::PaperCount();
        for (int i = 0; output && i < count; ++i) {
            DWORD width = 0, length = 0;
            settings::PaperSizeOfIndex(copy, i, &width, &length);
            PutLongPair(output, i, static_cast<LONG>(width), static_cast<LONG>(length));
        }
        return static_cast<DWORD>(count);
    }
    case DC_MINEXTENT:
    case DC_MAXEXTENT: {
        DWORD width = capability == DC_MINEXTENT ? settings::kMinWidth : settings::kMaxWidth;
        DWORD length = capability == DC_MINEXTENT ? settings::kMinLength : settings::kMaxLength;
        if (output) PutLongPair(output, 0, static_cast<LONG>(width), static_cast<LONG>(length));
        // Packed with the width in the low word and the length in the high one: 560 by 875 gives
        // 0x036B0230. This value is returned with or without an output buffer.
        return static_cast<DWORD>(MAKELONG(width, length));
    }
    case DC_BINS: {
        int count = settings::SourceCount();
        if (output) for (int i = 0; i < count; ++i) words[i] = static_cast<WORD>(settings::SourceTable[i].code);
        return static_cast<DWORD>(count);
    }
    case DC_DUPLEX:
        return settings::DuplexOffered(copy);
    case DC_SIZE:
        return settings::kPublicSize;
    case DC_EXTRA:
        return settings::kPrivateSize;
    case DC_VERSION:
        return settings::kSpecVersion;
    case DC_DRIVER:
        return settings::kDriverVersion;
    case DC_BINNAMES: {
        int count = settings::SourceCount();
        // Source names have slots of their own width, 24 characters instead of the 64 used for
        // papers and media, so a second name would start at byte 48.
        for (int i = 0; output && i < count; ++i)
            settings::CopyText(text + i * settings::kSourceNameChars, settings::kSourceNameChars,
                               settings::SourceTable[i].name);
        return static_cast<DWORD>(count);
    }
    // One x and y pair per resolution; the two resolutions fill 16 bytes.
    case DC_ENUMRESOLUTIONS: {
        int count = settings::ResolutionCount();
        for (int i = 0; output && i < count; ++i)
            PutLongPair(output, i, static_cast<LONG>(settings::ResolutionTable[i].x),
                        static_cast<LONG>(settings::ResolutionTable[i].y));
        return static_cast<DWORD>(count);
    }
    case DC_TRUETYPE:
        return DCTT_BITMAP;
    case DC_PAPERNAMES: {
        int count = settings::PaperCount();
        // PaperNames wants the capacity in characters. None was passed in, so it is derived from
        // the count: one paper gives 64.
        if (output) settings::PaperNames(text, settings::kSlotChars, count * settings::kSlotChars);
        return static_cast<DWORD>(count);
    }
    case DC_ORIENTATION:
        return settings::LandscapeAngle(copy);
    case DC_COPIES:
        return settings::kMaxCopies;
    case DC_COLLATE:
        return settings::CollateOffered(copy);
    case DC_MEDIAREADY: {
        // The call needs somewhere to put the indexes, but just the count is used here. It is
        // taken first because it also sets the capacity for the names.
        int indexes[2];
        int count = settings::LoadedCardTypes(copy, indexes);
        if (output) settings::LoadedCardTypeNames(copy, text, count * settings::kSlotChars);
        return static_cast<DWORD>(count);
    }
    case DC_STAPLE:
        return 0;
    case DC_COLORDEVICE:
        return 1;
    case DC_MEDIATYPENAMES: {
        int count = settings::MediaCount();
        for (int i = 0; output && i < count; ++i)
            settings::CopyText(text + i * settings::kSlotChars, settings::kSlotChars, settings::MediaTable[i].name);
        return static_cast<DWORD>(count);
    }
    case DC_MEDIATYPES: {
        int count = settings::MediaCount();
        if (output) for (int i = 0; i < count; ++i) dwords[i] = settings::MediaTable[i].code;
        return static_cast<DWORD>(count);
    }
    // Any capability not listed fails, which a caller can tell apart from a listed one whose
    // answer is 0.
    default:
        return kError;
    }
}

}  // namespace

// The working copy is built before the capability is looked at, so a refused DEVMODE or a failed
// printer query gives kError even for constants such as DC_SIZE. The copy is freed on return, and
// nothing is written back to the printer here.
extern "C" DLLEXPORT DWORD DrvDeviceCapabilities(HANDLE printer, PWSTR deviceName, WORD capability, PVOID output,
                                                 PDEVMODEW devmode)
{
    std::unique_ptr<WorkingCopy> copy = BuildCopy(printer, deviceName, devmode);
    if (!copy) return kError;
    return Answer(*copy, capability, output);
}

// The variant that is told the size of the buffer, in characters. It answers two name lists,
// papers and loaded media, and refuses every other capability, including ones that Answer knows.
extern "C" DLLEXPORT DWORD DrvSplDeviceCaps(HANDLE printer, PWSTR deviceName, WORD capability, PVOID output,
                                            DWORD outputChars, PDEVMODEW devmode)
{
    std::unique_ptr<WorkingCopy> copy = BuildCopy(printer, deviceName, devmode);
    if (!copy) return kError;
    // The name functions take an int. Without the clamp a size such as 0x80000000 would turn
    // negative and fail the slot test below.
    const int bufferChars = outputChars > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(outputChars);
    auto* text = static_cast<WCHAR*>(output);
    switch (capability) {
    case DC_PAPERNAMES:
        // Tested before the buffer size, so that a count query may pass 0 characters.
        if (output == nullptr) return static_cast<DWORD>(settings::PaperCount());
        // A buffer below one slot cannot hold a name: 63 characters fail, 64 are enough for one.
        if (bufferChars < settings::kSlotChars) return kError;
        return static_cast<DWORD>(settings::PaperNames(text, settings::kSlotChars, bufferChars));
    case DC_MEDIAREADY: {
        int indexes[2];
        if (output == nullptr) return static_cast<DWORD>(settings::LoadedCardTypes(*copy, indexes));
        if (bufferChars < settings::kSlotChars) return kError;
        // The result comes from the name function, which knows the buffer size, and not from a
        // separate count.
        return static_cast<DWORD>(settings::LoadedCardTypeNames(*copy, text, bufferChars));
    }
    default:
        return kError;
    }
}
