/* Times what a user sees: runs one input command (xdotool) against the X display and follows the
 * screen through XDamage until it settles. Prints, in milliseconds from just before the command
 * started:
 *   first    the first change of the screen
 *   ready    the first frame that already shows the final picture: the change from the screen
 *            before the input correlates at 0.9 or more with the settled change, at a third or
 *            more of its strength (a dialog that fades in counts as ready once it is visible with
 *            its picture; one that shows its picture later is not)
 *   settled  the last change before the screen stayed quiet for the quiet period
 * --min-change N: a quiet screen that differs from the one before the input in fewer than N pixels
 * has not settled yet (a program busy on its user-interface thread shows nothing for a while).
 * With no command it only waits until the screen is quiet (exit 1 when it never is).
 * --ignore L,T,R,B: damage wholly inside this box of the screen counts for nothing (the click
 * ripple, a 500 ms ring the window shows at every click, is feedback that nothing waits for).
 * --ready-box L,T,R,B: the action is ready only once this box of the screen shows what it shows
 * when settled and stays so (a dialog whose answer, such as a file size, comes after its picture).
 * --trace: each grabbed frame to stderr, its time and the box that changed since the frame before
 * (in screen pixels), and each damage rectangle that counts, to find what keeps a screen from
 * settling.
 *
 *   damage_timer [--quiet MS] [--timeout S] [--grab 0|1] [--min-change N] [--ignore L,T,R,B]
 *                [--ready-box L,T,R,B] [--trace] [-- COMMAND ARGS...]
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <math.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kStep = 4 }; /* frames are kept at a quarter of the screen's width and height */

typedef struct {
    double at;
    float* luma;
} Frame;

static double NowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static Display* display;
static Window root;
static int screenW, screenH, thumbW, thumbH;
static XImage* shmImage;
static XShmSegmentInfo shmInfo;

static int SetUpGrab(void)
{
    if (!XShmQueryExtension(display))
        return 0;
    int screen = DefaultScreen(display);
    shmImage = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, NULL,
                               &shmInfo, screenW, screenH);
    if (!shmImage)
        return 0;
    shmInfo.shmid = shmget(IPC_PRIVATE, (size_t)shmImage->bytes_per_line * shmImage->height, IPC_CREAT | 0600);
    if (shmInfo.shmid < 0)
        return 0;
    shmInfo.shmaddr = shmImage->data = shmat(shmInfo.shmid, NULL, 0);
    shmInfo.readOnly = False;
    int ok = XShmAttach(display, &shmInfo);
    XSync(display, False);
    shmctl(shmInfo.shmid, IPC_RMID, NULL);
    return ok;
}

static float* Grab(void)
{
    if (!shmImage || !XShmGetImage(display, root, shmImage, 0, 0, AllPlanes))
        return NULL;
    float* luma = malloc(sizeof(float) * (size_t)thumbW * thumbH);
    for (int y = 0; y < thumbH; ++y) {
        const uint8_t* row = (const uint8_t*)shmImage->data + (size_t)y * kStep * shmImage->bytes_per_line;
        for (int x = 0; x < thumbW; ++x) {
            const uint8_t* p = row + (size_t)x * kStep * 4;
            luma[y * thumbW + x] = 0.114f * p[0] + 0.587f * p[1] + 0.299f * p[2];
        }
    }
    return luma;
}

/* How far a frame has gone from `before` toward `after`: correlation and strength of the change. */
static void Compare(const float* before, const float* after, const float* frame, double* correlation, double* strength,
                    long* changed)
{
    double dd = 0, dD = 0, DD = 0;
    long n = 0;
    for (int i = 0; i < thumbW * thumbH; ++i) {
        const double D = after[i] - before[i];
        if (fabs(D) < 8)
            continue;
        const double d = frame[i] - before[i];
        dd += d * d;
        dD += d * D;
        DD += D * D;
        ++n;
    }
    *changed = n;
    *correlation = dd > 0 && DD > 0 ? dD / sqrt(dd * DD) : 0;
    *strength = DD > 0 ? dD / DD : 0;
}

/* Reads damage until none came for quietMs or the deadline passed. Returns the time of the last
 * damage (0 when none) and fills *first; grabs frames as it goes when frames is given. */
static const float* beforeFrame;
static long minChange;
static int trace;
static int ignoreBox[4] = {0, 0, -1, -1};
static int readyBox[4] = {0, 0, -1, -1};

/* Whether the frame's pixels inside the ready box are those of the settled screen. */
static int ReadyBoxSettled(const float* frame, const float* after)
{
    const int left = readyBox[0] / kStep, top = readyBox[1] / kStep;
    const int right = readyBox[2] / kStep < thumbW ? readyBox[2] / kStep : thumbW;
    const int bottom = readyBox[3] / kStep < thumbH ? readyBox[3] / kStep : thumbH;
    for (int y = top < 0 ? 0 : top; y < bottom; ++y)
        for (int x = left < 0 ? 0 : left; x < right; ++x)
            if (fabsf(frame[y * thumbW + x] - after[y * thumbW + x]) >= 8)
                return 0;
    return 1;
}

static int Ignored(const XDamageNotifyEvent* e)
{
    return e->area.x >= ignoreBox[0] && e->area.y >= ignoreBox[1] && e->area.x + e->area.width <= ignoreBox[2] &&
           e->area.y + e->area.height <= ignoreBox[3];
}

/* The box of the frame's pixels that differ from the frame before, on stderr. */
static void TraceFrame(double at, const float* previous, const float* luma)
{
    int left = thumbW, top = thumbH, right = -1, bottom = -1;
    long n = 0;
    for (int y = 0; y < thumbH; ++y)
        for (int x = 0; x < thumbW; ++x)
            if (fabsf(luma[y * thumbW + x] - previous[y * thumbW + x]) >= 8) {
                ++n;
                if (x < left) left = x;
                if (x > right) right = x;
                if (y < top) top = y;
                if (y > bottom) bottom = y;
            }
    if (n == 0)
        fprintf(stderr, "  frame at %.0f: no visible change\n", at);
    else
        fprintf(stderr, "  frame at %.0f: %ld pixels in %d,%d - %d,%d\n", at, n * kStep * kStep, left * kStep,
                top * kStep, (right + 1) * kStep, (bottom + 1) * kStep);
}

static long ChangedPixels(const float* before, const float* after)
{
    long n = 0;
    for (int i = 0; i < thumbW * thumbH; ++i)
        n += fabsf(after[i] - before[i]) >= 8;
    return n * kStep * kStep;
}

static double Follow(int damageBase, double since, double quietMs, double deadline, double* first, long* events, Frame** frames,
                     int* frameCount)
{
    double last = 0, lastGrab = -1e9;
    int pendingGrab = 0, changeChecked = 0;
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == damageBase + XDamageNotify && !Ignored((const XDamageNotifyEvent*)&event)) {
                changeChecked = 0;
                last = NowMs();
                if (*first == 0)
                    *first = last;
                ++*events;
                pendingGrab = 1;
                if (trace) {
                    const XDamageNotifyEvent* e = (const XDamageNotifyEvent*)&event;
                    fprintf(stderr, "  damage at %.0f: %d,%d - %d,%d\n", last - since, e->area.x, e->area.y,
                            e->area.x + e->area.width, e->area.y + e->area.height);
                }
            }
        }
        const double now = NowMs();
        if (frames && pendingGrab && now - lastGrab >= 15) {
            float* luma = Grab();
            if (luma) {
                *frames = realloc(*frames, sizeof(Frame) * (size_t)(*frameCount + 1));
                (*frames)[*frameCount].at = last;
                (*frames)[*frameCount].luma = luma;
                if (trace)
                    TraceFrame(last - since, *frameCount > 0 ? (*frames)[*frameCount - 1].luma : beforeFrame, luma);
                ++*frameCount;
            }
            lastGrab = NowMs();
            pendingGrab = 0;
            continue;
        }
        const double reference = last > 0 ? last : since;
        if (now - reference >= quietMs && !changeChecked) {
            if (!frames || minChange <= 0 || !beforeFrame)
                return last;
            float* luma = Grab();
            const long changed = luma ? ChangedPixels(beforeFrame, luma) : minChange;
            free(luma);
            if (changed >= minChange)
                return last;
            changeChecked = 1;  /* not there yet: wait for the next change */
        }
        if (now >= deadline)
            return -1;
        struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
        int wait = pendingGrab ? 5 : 20;
        poll(&fd, 1, wait);
    }
}

int main(int argc, char** argv)
{
    double quietMs = 800, timeoutS = 60;
    int grab = 1, commandAt = -1;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--quiet") && i + 1 < argc)
            quietMs = atof(argv[++i]);
        else if (!strcmp(argv[i], "--timeout") && i + 1 < argc)
            timeoutS = atof(argv[++i]);
        else if (!strcmp(argv[i], "--grab") && i + 1 < argc)
            grab = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--min-change") && i + 1 < argc)
            minChange = atol(argv[++i]);
        else if (!strcmp(argv[i], "--ignore") && i + 1 < argc)
            sscanf(argv[++i], "%d,%d,%d,%d", &ignoreBox[0], &ignoreBox[1], &ignoreBox[2], &ignoreBox[3]);
        else if (!strcmp(argv[i], "--ready-box") && i + 1 < argc)
            sscanf(argv[++i], "%d,%d,%d,%d", &readyBox[0], &readyBox[1], &readyBox[2], &readyBox[3]);
        else if (!strcmp(argv[i], "--trace"))
            trace = 1;
        else if (!strcmp(argv[i], "--")) {
            commandAt = i + 1;
            break;
        }
    }
    display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    int damageBase, damageError;
    if (!XDamageQueryExtension(display, &damageBase, &damageError)) {
        fprintf(stderr, "the X server has no DAMAGE extension\n");
        return 2;
    }
    root = DefaultRootWindow(display);
    screenW = DisplayWidth(display, DefaultScreen(display));
    screenH = DisplayHeight(display, DefaultScreen(display));
    thumbW = screenW / kStep;
    thumbH = screenH / kStep;
    XDamageCreate(display, root, XDamageReportRawRectangles);
    XSync(display, False);

    if (commandAt < 0 || commandAt >= argc) {
        double first = 0;
        long events = 0;
        const double start = NowMs();
        return Follow(damageBase, start, quietMs, start + timeoutS * 1000, &first, &events, NULL, NULL) < 0 ? 1 : 0;
    }
    if (grab && !SetUpGrab()) {
        fprintf(stderr, "no shared-memory grab; ready is not measured\n");
        grab = 0;
    }
    float* before = grab ? Grab() : NULL;
    beforeFrame = before;
    /* Damage from the grab itself or earlier frames must not count. */
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
    }
    const double start = NowMs();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[commandAt], argv + commandAt);
        _exit(127);
    }
    double first = 0;
    long events = 0;
    Frame* frames = NULL;
    int frameCount = 0;
    const double last =
        Follow(damageBase, start, quietMs, start + timeoutS * 1000, &first, &events, grab ? &frames : NULL, &frameCount);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the command failed\n");
        return 2;
    }
    if (last == 0) {
        printf("first=-1 ready=-1 settled=-1 events=0 (nothing changed)\n");
        return 1;
    }
    /* A screen that never settles (something redrawn on every frame) still has a ready time. */
    double ready = last < 0 ? -1 : last;
    long changed = 0;
    if (grab && before && frameCount > 0) {
        float* after = Grab();
        /* With a ready box: not before the last frame whose box still differed from the settled
         * screen's (the frames kept are the screen after each burst of damage). */
        int firstBoxReady = 0;
        if (after && readyBox[2] > readyBox[0]) {
            for (int i = 0; i < frameCount; ++i)
                if (!ReadyBoxSettled(frames[i].luma, after))
                    firstBoxReady = i + 1;
            if (firstBoxReady == frameCount)
                firstBoxReady = frameCount - 1;
        }
        for (int i = firstBoxReady; after && i < frameCount; ++i) {
            double correlation, strength;
            Compare(before, after, frames[i].luma, &correlation, &strength, &changed);
            if (correlation >= 0.9 && strength >= 1.0 / 3) {
                ready = frames[i].at;
                break;
            }
        }
    }
    printf("first=%.0f ready=%.0f settled=%.0f events=%ld frames=%d changed=%ld%s\n", first - start,
           ready < 0 ? -1 : ready - start, last < 0 ? -1 : last - start, events, frameCount, changed * kStep * kStep,
           last < 0 ? " (never settled)" : "");
    return last < 0 ? 1 : 0;
}
