// Selection, text-property and window-manager calls: the one selection owner, conversions
// answered by the guest owner or the host clipboard, text properties, and the hint records.

#include "kernel/kmemory/kmemory.h"
#include "util/log.h"
#include "x11/x11calls.h"
#include "x11/x11callsupport.h"
#include "x11/xwindow.h"

namespace {

// Carries selections and window-manager properties between guest memory and the server's windows.
// Setters read a guest record and store it as a property under a fixed or interned atom; getters
// copy the stored bytes back out after checking their length. Selections share a single owner
// value in the server: a conversion goes to the guest that owns it, and otherwise is answered here
// from the host clipboard. Either way the requestor learns the outcome from a SelectionNotify
// event, not from the call's result. Blocks handed to the guest come from its own process's
// allocator.
constexpr U32 ATOM_ATOM = 4;
constexpr U32 ATOM_CARDINAL = 6;
constexpr U32 ATOM_STRING = 31;
constexpr U32 ATOM_WM_HINTS = 35;
constexpr U32 ATOM_WM_CLIENT_MACHINE = 36;
constexpr U32 ATOM_WM_ICON_NAME = 37;
constexpr U32 ATOM_WM_NAME = 39;
constexpr U32 ATOM_WM_NORMAL_HINTS = 40;
constexpr U32 ATOM_WM_CLASS = 67;
// X predefines atoms 1 to 68 only, so this number and the next two belong to this server. They
// must equal what a guest gets for the same names, or the comparisons in x11_ConvertSelection
// never match.
constexpr U32 ATOM_CLIPBOARD = 109;
constexpr U32 ATOM_UTF8_STRING = 110;
constexpr U32 ATOM_TARGETS = 111;
// The 32-bit guest layout of XSizeHints: 18 fields of 4 bytes. The host's own struct may differ,
// so the size is written out.
constexpr U32 SIZE_HINTS_BYTES = 72;
// XWMHints for a 32-bit guest: 9 fields of 4 bytes.
constexpr U32 WM_HINTS_BYTES = 36;
constexpr U32 CLASS_HINT_BYTES = 8;
constexpr U32 X_STRING_STYLE = 0;
constexpr U32 X_STD_ICC_TEXT_STYLE = 3;
// The machine name every client's windows report.
constexpr char MACHINE_NAME[] = "zembrl";
// An array rather than a pointer, so that sizeof gives the length: 12 bytes with the terminator,
// and 11 are stored.
constexpr char LOCALE_NAME[] = "en_US.UTF-8";

// Runs f on the window of argument 2; EAX 3 when there is none, else what f answers.
template <typename F>
void onWindow(CPU* cpu, F&& f) {
    std::shared_ptr<XWindow> window = x11Server()->getWindow(x11Arg(cpu, 2));
    if (!window) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    // What f returns goes to EAX unchanged, so it may be a result code or, as in x11_GetWMHints, a
    // guest address.
    x11Result(cpu, f(*window));
}

void setTextPropertyFrom(CPU* cpu, XWindow& window, U32 record, U32 atom) {
    window.setTextProperty(cpu->thread, XTextProperty::read(x11Memory(cpu), record), atom);
}

void setClassHint(CPU* cpu, XWindow& window, U32 classHint, U32 atom) {
    // The hint is two string pointers in a row: the list the text property is made from.
    window.setTextProperty(cpu->thread, XTextProperty::create(cpu->thread, ATOM_STRING, classHint, 2), atom);
}

// A zeroed block, as the X library's hint allocators give.
U32 allocZeroed(CPU* cpu, U32 size) {
    U32 block = x11Process(cpu)->alloc(cpu->thread, size);
    // A failed allocation skips the clearing and is returned as 0, which the guest sees as a null
    // pointer.
    if (block) {
        x11Memory(cpu)->memset(block, 0, size);
    }
    return block;
}

// Builds the event at the byte offsets of a 32-bit guest's XSelectionEvent: type at 0, serial at
// 4, display at 12, then requestor, selection, target, property and time from 16 to 32. A property
// of 0 tells the requestor that the conversion was refused.
void queueSelectionNotify(const std::shared_ptr<DisplayData>& display, U32 requestor, U32 selection, U32 target,
                          U32 property) {
    XEvent event;
    event.set(0, X_SelectionNotify);
    event.set(4, display->getNextEventSerial());
    event.set(12, display->displayAddress);
    event.set(16, requestor);
    event.set(20, selection);
    event.set(24, target);
    event.set(28, property);
    event.set(32, XServer::getEventTime());
    display->putEvent(event, false);
}

// The owner's connection when a guest window owns the selections: it converts them itself.
std::shared_ptr<DisplayData> guestOwner(XServer* server, U32& owner) {
    // Loaded once, so the tests below and the caller all work with the same owner even if another
    // thread changes it meanwhile. It is set before any return.
    owner = server->selectionOwner.load();
    std::shared_ptr<XWindow> clipboard = server->getClipboardWindow();
    // No owner, or the server's own clipboard window as owner, gives null, and the caller then
    // answers from the host side. An owner whose window is gone ends the same way below.
    if (!owner || (clipboard && owner == clipboard->id)) {
        return nullptr;
    }
    std::shared_ptr<XWindow> window = server->getWindow(owner);
    return window ? server->getDisplayDataById(window->displayId) : nullptr;
}

}  // namespace

void x11_SetSelectionOwner(CPU* cpu) {
    // One value serves all selections: argument 2, the selection atom, is not consulted, so a
    // window that claims one selection owns the others too. Storing 0 leaves no owner.
    x11Server()->selectionOwner.store(x11Arg(cpu, 3));
}

void x11_GetSelectionOwner(CPU* cpu) {
    x11Result(cpu, x11Server()->selectionOwner.load());
}

void x11_ConvertSelection(CPU* cpu) {
    XServer* server = x11Server();
    U32 selection = x11Arg(cpu, 2);
    U32 target = x11Arg(cpu, 3);
    U32 property = x11Arg(cpu, 4);
    std::shared_ptr<XWindow> requestor = server->getWindow(x11Arg(cpu, 5));
    std::shared_ptr<DisplayData> display = x11Display(cpu, 1);
    if (!requestor || !display) {
        x11Result(cpu, X_BadWindow);
        return;
    }
    // Set before the paths split, because the guest-owner path returns early. It says only that
    // the request was accepted; the outcome comes as an event.
    x11Result(cpu, X_Success);
    U32 owner = 0;
    if (std::shared_ptr<DisplayData> ownerDisplay = guestOwner(server, owner)) {
        // The guest that owns the selection answers, as with any X server: it gets the request
        // and sends the requestor its SelectionNotify itself.
        XServer::queueSelectionRequest(ownerDisplay, owner, requestor->id, selection, target, property);
        return;
    }
    if (selection == ATOM_CLIPBOARD && target == ATOM_UTF8_STRING) {
        BString text = server->hostClipboardText();
        // The length is in bytes without the terminator. The property is stored before the notify
        // is queued, so a client that reacts to the event finds the text in place.
        requestor->setProperty(property, ATOM_UTF8_STRING, 8, static_cast<U32>(text.length()),
                               reinterpret_cast<const U8*>(text.c_str()));
    } else if (selection == ATOM_CLIPBOARD && target == ATOM_TARGETS) {
        // The list of formats on offer has one entry. The size passed on is in bytes, 4 here,
        // although the format is 32 bits per item.
        const U32 targets[1] = {ATOM_UTF8_STRING};
        requestor->setProperty(property, ATOM_ATOM, 32, sizeof(targets), reinterpret_cast<const U8*>(targets));
    } else {
        // Any other selection or target is refused. The event is still sent, with property 0, so
        // the requestor is not left waiting.
        property = 0;
    }
    queueSelectionNotify(display, requestor->id, selection, target, property);
}

void x11_MbTextListToTextProperty(CPU* cpu) {
    U32 style = x11Arg(cpu, 4);
    // Checked before the list is read; the two accepted styles are then handled alike, as STRING
    // text.
    if (style != X_STRING_STYLE && style != X_STD_ICC_TEXT_STYLE) {
        kpanic_fmt("x11_MbTextListToTextProperty style = %d not handled", style);
    }
    XTextProperty property = XTextProperty::create(cpu->thread, ATOM_STRING, x11Arg(cpu, 2), x11Arg(cpu, 3));
    property.write(x11Memory(cpu), x11Arg(cpu, 5));
}

void x11_SetTextProperty(CPU* cpu) {
    // Xlib declares this call and the two name setters below as void, so an unknown window is
    // passed over and EAX is left alone.
    if (std::shared_ptr<XWindow> window = x11Server()->getWindow(x11Arg(cpu, 2))) {
        setTextPropertyFrom(cpu, *window, x11Arg(cpu, 3), x11Arg(cpu, 4));
    }
}

void x11_SetWMName(CPU* cpu) {
    if (std::shared_ptr<XWindow> window = x11Server()->getWindow(x11Arg(cpu, 2))) {
        setTextPropertyFrom(cpu, *window, x11Arg(cpu, 3), ATOM_WM_NAME);
    }
}

void x11_SetWMIconName(CPU* cpu) {
    if (std::shared_ptr<XWindow> window = x11Server()->getWindow(x11Arg(cpu, 2))) {
        setTextPropertyFrom(cpu, *window, x11Arg(cpu, 3), ATOM_WM_ICON_NAME);
    }
}

void x11_SetClassHint(CPU* cpu) {
    onWindow(cpu, [cpu](XWindow& window) {
        setClassHint(cpu, window, x11Arg(cpu, 3), ATOM_WM_CLASS);
        return X_Success;
    });
}

void x11_SetWMNormalHints(CPU* cpu) {
    onWindow(cpu, [cpu](XWindow& window) {
        // The last argument is a guest address here, not a host pointer: 72 bytes are taken from
        // the guest's record.
        window.setProperty(ATOM_WM_NORMAL_HINTS, ATOM_CARDINAL, 32, SIZE_HINTS_BYTES, x11Arg(cpu, 3));
        return X_Success;
    });
}

void x11_SetWMHints(CPU* cpu) {
    onWindow(cpu, [cpu](XWindow& window) {
        window.setProperty(ATOM_WM_HINTS, ATOM_CARDINAL, 32, WM_HINTS_BYTES, x11Arg(cpu, 3));
        return X_Success;
    });
}

void x11_SetWMProperties(CPU* cpu) {
    onWindow(cpu, [cpu](XWindow& window) {
        XServer* server = x11Server();
        // Each record pointer of this call may be null, and the property it stands for is then
        // left as it was.
        if (U32 name = x11Arg(cpu, 3)) {
            setTextPropertyFrom(cpu, window, name, server->internAtom(BString::copy("WM_NAME"), false));
        }
        if (U32 iconName = x11Arg(cpu, 4)) {
            setTextPropertyFrom(cpu, window, iconName, server->internAtom(BString::copy("WM_ICON_NAME"), false));
        }
        if (U32 normalHints = x11Arg(cpu, 7)) {
            window.setProperty(ATOM_WM_NORMAL_HINTS, ATOM_CARDINAL, 32, SIZE_HINTS_BYTES, normalHints);
        }
        if (U32 wmHints = x11Arg(cpu, 8)) {
            window.setProperty(ATOM_WM_HINTS, ATOM_CARDINAL, 32, WM_HINTS_BYTES, wmHints);
        }
        if (U32 classHints = x11Arg(cpu, 9)) {
            setClassHint(cpu, window, classHints, server->internAtom(BString::copy("WM_CLASS"), false));
        }
        // The size drops the terminator: 7 bytes in the array, 6 stored.
        window.setProperty(ATOM_WM_CLIENT_MACHINE, ATOM_STRING, 8, sizeof(MACHINE_NAME) - 1,
                           reinterpret_cast<const U8*>(MACHINE_NAME));
        window.setProperty(server->internAtom(BString::copy("WM_LOCALE_NAME"), false), ATOM_STRING, 8,
                           sizeof(LOCALE_NAME) - 1, reinterpret_cast<const U8*>(LOCALE_NAME));
        if (x11Arg(cpu, 5) || x11Arg(cpu, 6)) {
            kpanic("x11_SetWMProperties not implemented");
        }
        return X_Success;
    });
}

void x11_GetWMNormalHints(CPU* cpu) {
    onWindow(cpu, [cpu](XWindow& window) {
        U32 hints = x11Arg(cpu, 3);
        if (!hints) {
            return X_BadValue;
        }
        std::shared_ptr<const XProperty> property = window.getProperty(ATOM_WM_NORMAL_HINTS);
        // The length test protects the fixed-size copy: a client can store this property with any
        // size through x11_ChangeProperty. When it is absent or of another size, the guest's
        // record is left untouched.
        if (property && property->length() == SIZE_HINTS_BYTES) {
            x11Memory(cpu)->memcpy(hints, property->data.data(), SIZE_HINTS_BYTES);
            if (U32 supplied = x11Arg(cpu, 4)) {
                x11Memory(cpu)->writed(supplied, SIZE_HINTS_BYTES);
            }
        }
        return X_Success;
    });
}

void x11_GetWMHints(CPU* cpu) {
    // The return type is spelled out because the lambda returns both a plain 0 and a U32, which
    // would not deduce to one type.
    onWindow(cpu, [cpu](XWindow& window) -> U32 {
        std::shared_ptr<const XProperty> property = window.getProperty(ATOM_WM_HINTS);
        // 0 is a null pointer to the guest: no usable hints. The exact length is required because
        // the copy below reads WM_HINTS_BYTES from the property.
        if (!property || property->length() != WM_HINTS_BYTES) {
            return 0;
        }
        // Each call makes a new block in the guest's memory, so the guest holds its own copy and
        // later changes to the property do not show in it.
        U32 block = x11Process(cpu)->alloc(cpu->thread, WM_HINTS_BYTES);
        if (block) {
            x11Memory(cpu)->memcpy(block, property->data.data(), WM_HINTS_BYTES);
        }
        return block;
    });
}

void x11_AllocWMHints(CPU* cpu) {
    x11Result(cpu, allocZeroed(cpu, WM_HINTS_BYTES));
}

void x11_AllocClassHint(CPU* cpu) {
    x11Result(cpu, allocZeroed(cpu, CLASS_HINT_BYTES));
}

void x11_AllocSizeHints(CPU* cpu) {
    x11Result(cpu, allocZeroed(cpu, SIZE_HINTS_BYTES));
}

void x11_CreateFontSet(CPU* cpu) {
    KMemory* memory = x11Memory(cpu);
    // Xlib returns the missing character sets through these two arguments, a list and its count.
    // Zero in both reports that none is missing; either pointer may be null.
    for (U32 index : {3u, 4u}) {
        if (U32 output = x11Arg(cpu, index)) {
            memory->writed(output, 0);
        }
    }
    // A non-zero token that stands for success, not an address. x11_FreeFontSet is NoOperation in
    // the gate, so nothing has to be released for it.
    x11Result(cpu, 1);
}
