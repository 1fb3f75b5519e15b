#pragma once
// The one headless OpenGL 4.5 compatibility context of a test program (EGL, surfaceless),
// with GLEW's entry points loaded, and the fixture base that GL test suites derive from.

#include <apps/lumarith/render/LmHeadlessGLContext.h>

#include <gtest/gtest.h>

#include <string>

namespace LmTest
{

class LmGLContext
{
public:
    // Creates the context on first use and keeps it current for the rest of the program.
    static LmGLContext& get();

    bool isAvailable() const { return _available; }
    // Why no context could be made; empty when it is available.
    const std::string& failure() const { return _failure; }

    LmGLContext(const LmGLContext&) = delete;
    LmGLContext& operator=(const LmGLContext&) = delete;

private:
    LmGLContext();
    ~LmGLContext();

    // The same headless context as the lumarith command makes.
    LmApp::LmHeadlessGLContext _context;
    bool _available = false;
    std::string _failure;
};

// Base of every test suite that needs OpenGL (suite names carry "GLTest"). Without a
// context the test fails under CI=true, where GL must work, and is skipped elsewhere.
// Each test must leave no GL error pending.
class LmGLTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace LmTest
