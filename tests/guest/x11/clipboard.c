/* The clipboard as a guest program uses it, driven by lines on standard input:
   "paste"      converts the CLIPBOARD selection to UTF8_STRING into a property of its window and
                prints "pasted: TEXT" (or "pasted nothing");
   "own TEXT"   takes the selection and prints "owner"; then it answers every SelectionRequest
                for UTF8_STRING with TEXT ("answered") until a SelectionClear ("cleared"), and
                ends. Only the emulator runs it. */

#include <stdio.h>
#include <string.h>

#include "gatexlib.h"

int main(void) {
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        return 1;
    }
    Window window = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, DefaultDepth(dpy, 0), InputOutput,
                                  NULL, 0, NULL);
    /* Mapped, so that the server draws and the emulator's window shows. */
    XMapWindow(dpy, window);
    XFlush(dpy);
    Atom clipboard = internAtom(dpy, "CLIPBOARD");
    Atom utf8 = internAtom(dpy, "UTF8_STRING");
    Atom pasted = internAtom(dpy, "PASTED");
    printf("ready\n");
    fflush(stdout);

    char line[256];
    while (fgets(line, sizeof(line), stdin)) {
        line[strcspn(line, "\n")] = 0;
        if (strcmp(line, "paste") == 0) {
            XConvertSelection(dpy, clipboard, utf8, pasted, window, CurrentTime);
            XEvent event;
            do {
                nextEvent(dpy, &event);
            } while (event.type != SelectionNotify);
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* text = NULL;
            if (event.xselection.property == None ||
                XGetWindowProperty(dpy, window, pasted, 0, 1024, True, AnyPropertyType, &type, &format, &count, &after,
                                   &text) != Success ||
                !text) {
                printf("pasted nothing\n");
            } else {
                printf("pasted: %.*s\n", (int)count, (char*)text);
                XFree(text);
            }
            fflush(stdout);
        } else if (strncmp(line, "own ", 4) == 0) {
            const char* text = line + 4;
            XSetSelectionOwner(dpy, clipboard, window, CurrentTime);
            printf(XGetSelectionOwner(dpy, clipboard) == window ? "owner\n" : "not the owner\n");
            fflush(stdout);
            for (;;) {
                XEvent event;
                nextEvent(dpy, &event);
                if (event.type == SelectionClear) {
                    printf("cleared\n");
                    return 0;
                }
                if (event.type != SelectionRequest) {
                    continue;
                }
                XSelectionRequestEvent* request = &event.xselectionrequest;
                if (request->target == utf8) {
                    XChangeProperty(dpy, request->requestor, request->property, utf8, 8, PropModeReplace,
                                    (const unsigned char*)text, (int)strlen(text));
                }
                XSelectionEvent notify;
                memset(&notify, 0, sizeof(notify));
                notify.type = SelectionNotify;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                notify.property = request->target == utf8 ? request->property : None;
                notify.time = request->time;
                XSendEvent(dpy, request->requestor, False, 0, (XEvent*)&notify);
                printf("answered\n");
                fflush(stdout);
            }
        }
    }
    return 0;
}
