#pragma once
// A window on the X display with an OpenGL 4.5 compatibility-profile context (GLFW), made current on the
// calling thread with GLEW's entry points loaded; keys, pointer, wheel and size changes come out as a queue
// of events. A window that the window manager or another client closes, or destroys, only asks to close:
// the frame being drawn ends normally.

#include <cstdint>
#include <string>
#include <vector>

struct GLFWwindow;

namespace LmApp
{

class LmViewerWindow
{
public:
    struct Event
    {
        enum Type
        {
            eKey,       // code: a GLFW key; pressed: down (or repeated) or up
            eCharacter, // code: the Unicode character typed
            eButton,    // code: a GLFW mouse button; pressed; x, y: the pointer
            eMotion,    // x, y: the pointer, in window pixels from the top left
            eScroll,    // y: wheel steps, positive away from the user
            eResize     // x, y: the new framebuffer width and height
        };
        Type type;
        int code;
        bool pressed;
        int modifiers; // GLFW modifier bits
        double x;
        double y;
    };

    LmViewerWindow();
    // Destroys the window.
    ~LmViewerWindow();

    LmViewerWindow(const LmViewerWindow&) = delete;
    LmViewerWindow& operator=(const LmViewerWindow&) = delete;

    // Opens a pWidth x pHeight window titled pTitle and makes its context current. False with pError saying
    // why: no display (DISPLAY unset or unreachable), or no suitable context.
    bool create(unsigned int pWidth, unsigned int pHeight, const std::string& pTitle, std::string& pError);
    void destroy();

    void setTitle(const std::string& pTitle);
    // The events since the last call; with pWait, first sleeps until one arrives or pTimeout seconds pass.
    std::vector<Event> events(bool pWait, double pTimeout);
    // The user closed the window, or it was destroyed under the program.
    bool closeRequested() const;
    // Asks the window to close, as its close button does.
    void requestClose();

    // Size of the drawable in pixels.
    unsigned int width() const { return _width; }
    unsigned int height() const { return _height; }

    // The back buffer as drawn so far, rows from the top down, RGBA.
    bool readPixels(std::vector<uint8_t>& pRgba, std::string& pError) const;
    void swapBuffers();

private:
    static void onKey(GLFWwindow* pWindow, int pKey, int pScancode, int pAction, int pModifiers);
    static void onCharacter(GLFWwindow* pWindow, unsigned int pCodepoint);
    static void onButton(GLFWwindow* pWindow, int pButton, int pAction, int pModifiers);
    static void onMotion(GLFWwindow* pWindow, double pX, double pY);
    static void onScroll(GLFWwindow* pWindow, double pX, double pY);
    static void onResize(GLFWwindow* pWindow, int pWidth, int pHeight);
    void push(const Event& pEvent);

    GLFWwindow* _window;
    unsigned int _width;
    unsigned int _height;
    std::vector<Event> _events;
};

} // namespace LmApp
