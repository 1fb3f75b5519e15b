/*
 * Tests a mesh object from loading to release in a real OpenGL context, by reading back pixels of
 * a 16 x 16 target or by querying OpenGL state. LmTestMesh feeds arrays from memory through read()
 * and opens the inherited handles to the tests. The fixture first builds the shader program;
 * load() then calls read(), checks the arrays and uploads them, and render() needs both the linked
 * program and an uploaded mesh. Caller errors are tested twice, as failed results where NDEBUG is
 * defined and as assertions elsewhere.
 */
#include <LmGraphics/LmIGraphicsObject.h>

#include <tests/support/LmGLContext.h>
#include <tests/support/LmGLFramebuffer.h>
#include <tests/support/LmOutputCapture.h>
#include <tests/support/LmTempDir.h>

#include <GL/glew.h>

#include <glm/gtc/matrix_inverse.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace
{

using LmGraphics::LmIGraphicsObject;
using LmGraphics::LmShaderProgram;
using Pixel = LmTest::LmGLFramebuffer::Pixel;

// A mesh whose "file" is held in memory: read() hands out the arrays set by the test.
class LmTestMesh : public LmIGraphicsObject
{
public:
    std::vector<glm::vec3> vertices;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> texCoords;
    std::vector<unsigned int> indices;
    // Tells whether load() got as far as read(); it stays 0 when the call is refused before.
    int readCount = 0;
    // Copies of the bounding box as read() finds it. They start at 0, so the extreme values
    // expected later can come from load() alone.
    float boxMinAtRead[3] = {0.f, 0.f, 0.f};
    float boxMaxAtRead[3] = {0.f, 0.f, 0.f};

    // Decides which arrays load() checks and uploads, so it has to be called before load().
    void setFlags(bool pNormals, bool pTexCoords, bool pIndices)
    {
        _hasNormals = pNormals;
        _hasTexCoords = pTexCoords;
        _hasIndices = pIndices;
    }
    bool buildProgram() { return initializeShaderProgram(); }
    const LmShaderProgram* program() const { return _shaderProgram; }
    GLuint vertexArray() const { return _vertexArray; }
    // The order is vertex, normal, texture coordinate, index, and tests pick entries by position.
    // A buffer that was not created shows as 0.
    std::vector<GLuint> bufferNames() const
    {
        return {_vertexBuffer, _normalBuffer, _texCoordBuffer, _indexBuffer};
    }
    GLuint indexBuffer() const { return _indexBuffer; }
    GLuint texCoordBuffer() const { return _texCoordBuffer; }
    unsigned int nbTriangles() const { return _nbTriangles; }

protected:
    // Hands out copies, so the same mesh can be loaded repeatedly or changed between two loads.
    // The bounding box is noted first, while it still holds what load() put there.
    bool read(const char* /*pFilename*/, std::vector<glm::vec3>& pVertices, std::vector<glm::vec3>& pNormals,
              std::vector<glm::vec2>& pTexCoords, std::vector<unsigned int>& pIndices) override
    {
        ++readCount;
        for (int i = 0; i < 3; ++i)
        {
            boxMinAtRead[i] = _boundingBoxMin[i];
            boxMaxAtRead[i] = _boundingBoxMax[i];
        }
        pVertices = vertices;
        pNormals = normals;
        pTexCoords = texCoords;
        pIndices = indices;
        return true;
    }
};

// The base class alone, whose read() knows no format.
class LmBareObject : public LmIGraphicsObject
{
public:
    GLuint vertexArray() const { return _vertexArray; }
    GLuint vertexBuffer() const { return _vertexBuffer; }
};

// Uses the shader files from the directory that the build passes in as LM_TEST_SHADER_DIR, so the
// tests run the real shaders.
LmIGraphicsObject::ShaderProgramConfiguration shippedShaders()
{
    LmIGraphicsObject::ShaderProgramConfiguration configuration;
    configuration._shaderFiles[LmShaderProgram::eFragmentShader] =
        std::string(LM_TEST_SHADER_DIR) + "/LmGraphicsObjectFrag.glsl";
    configuration._shaderFiles[LmShaderProgram::eVertexShader] =
        std::string(LM_TEST_SHADER_DIR) + "/LmGraphicsObjectVert.glsl";
    return configuration;
}

// A square from -0.5 to 0.5 facing +z, as two indexed triangles.
void makeSquare(LmTestMesh& pMesh)
{
    // The triangles share the diagonal from corner 0 to corner 2. With identity matrices the
    // square covers pixels 4 to 11 in both directions of a 16 x 16 target, since (-0.5 + 1) / 2 *
    // 16 = 4 and (0.5 + 1) / 2 * 16 = 12.
    pMesh.vertices = {{-0.5f, -0.5f, 0.f}, {0.5f, -0.5f, 0.f}, {0.5f, 0.5f, 0.f}, {-0.5f, 0.5f, 0.f}};
    pMesh.normals.assign(4, glm::vec3(0.f, 0.f, 1.f));
    pMesh.indices = {0, 1, 2, 0, 2, 3};
}

class LmIGraphicsObjectGLTest : public LmTest::LmGLTest
{
protected:
    void SetUp() override
    {
        LmTest::LmGLTest::SetUp();
        // A skip or a fatal failure in the base SetUp() merely returns from that function. Without
        // this check the code below would call OpenGL with no usable context.
        if (IsSkipped() || HasFatalFailure())
        {
            return;
        }
        _mesh.setShaderProgramConfiguration(shippedShaders());
        // Building has to be silent, so any compiler or linker message fails the setup of the
        // test.
        LmTest::LmOutputCapture capture;
        ASSERT_TRUE(_mesh.buildProgram());
        ASSERT_EQ(capture.out() + capture.err(), "") << "the shipped shaders build";
    }

    // Draws _mesh into a fresh 16 x 16 target cleared to black.
    std::vector<Pixel> draw(const glm::mat4& pModelView, const glm::mat4& pProjection)
    {
        // The target lives for this call alone; the pixels are returned as a copy, so they stay
        // valid after it is gone.
        LmTest::LmGLFramebuffer target(16, 16);
        EXPECT_TRUE(target.isComplete());
        target.clear(0.f, 0.f, 0.f, 1.f);
        _mesh.render(pModelView, pProjection, glm::uvec4(0, 0, 16, 16));
        return target.pixels();
    }

    LmTestMesh _mesh;
};

// Rows are 16 pixels long, so (10, 5) is element 5 * 16 + 10 = 90. A position past the end throws
// instead of reading foreign memory.
Pixel at(const std::vector<Pixel>& pPixels, int pX, int pY)
{
    return pPixels.at(static_cast<size_t>(pY * 16 + pX));
}

const Pixel cBlack = {0, 0, 0, 255};

// Allows a difference of 1 for the rounding from float colours to 8 bits. The components are
// widened to int before subtracting, so that a negative difference stays negative.
void expectNear(const Pixel& pActual, const Pixel& pExpected)
{
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_LE(std::abs(int(pActual[i]) - int(pExpected[i])), 1)
            << "component " << i << ": " << int(pActual[i]) << " instead of " << int(pExpected[i]);
    }
}

TEST_F(LmIGraphicsObjectGLTest, DrawsTheMeshInItsColour)
{
    makeSquare(_mesh);
    _mesh.setColor(glm::vec3(0.2f, 0.6f, 1.0f));
    ASSERT_TRUE(_mesh.load("square"));
    EXPECT_EQ(_mesh.nbTriangles(), 2u);

    const std::vector<Pixel> pixels = draw(glm::mat4(1.f), glm::mat4(1.f));
    // The colour times 255: 0.2 gives 51, 0.6 gives 153 and 1.0 gives 255. The square faces the
    // eye, so its light does not darken it.
    const Pixel color = {51, 153, 255, 255};
    // One pixel inside each triangle, and the corners outside the square.
    expectNear(at(pixels, 10, 5), color);
    expectNear(at(pixels, 5, 10), color);
    expectNear(at(pixels, 0, 0), cBlack);
    expectNear(at(pixels, 15, 15), cBlack);
    // Starts at -1 so that a query which wrote nothing is not taken for program 0.
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0) << "render leaves no program current";
}

// The same square, written as six vertices with the two diagonal corners repeated. The triangle
// count then comes from the vertices, 6 / 3 = 2, and the default white appears undimmed although
// there are no normals.
TEST_F(LmIGraphicsObjectGLTest, AMeshWithoutIndicesDrawsItsVerticesAsTriangles)
{
    _mesh.vertices = {{-0.5f, -0.5f, 0.f}, {0.5f, -0.5f, 0.f}, {0.5f, 0.5f, 0.f},
                      {-0.5f, -0.5f, 0.f}, {0.5f, 0.5f, 0.f},  {-0.5f, 0.5f, 0.f}};
    _mesh.setFlags(false, false, false);
    ASSERT_TRUE(_mesh.load("triangles"));
    EXPECT_EQ(_mesh.nbTriangles(), 2u);
    EXPECT_EQ(_mesh.indexBuffer(), 0u);

    const std::vector<Pixel> pixels = draw(glm::mat4(1.f), glm::mat4(1.f));
    expectNear(at(pixels, 10, 5), {255, 255, 255, 255});
    expectNear(at(pixels, 5, 10), {255, 255, 255, 255});
    expectNear(at(pixels, 0, 0), cBlack);
}

TEST_F(LmIGraphicsObjectGLTest, RenderSetsTheUniformsOfTheShaderInterface)
{
    makeSquare(_mesh);
    _mesh.setColor(glm::vec3(0.25f, 0.5f, 0.75f));
    ASSERT_TRUE(_mesh.load("square"));
    // Rotation, uneven scale and translation: the normal matrix then differs from the
    // model-view matrix's upper 3 x 3.
    const glm::mat4 modelView =
        glm::scale(glm::rotate(glm::translate(glm::mat4(1.f), glm::vec3(0.1f, -0.2f, -3.f)), 0.7f,
                               glm::vec3(0.f, 1.f, 0.f)),
                   glm::vec3(2.f, 1.f, 0.5f));
    const glm::mat4 projection = glm::perspective(0.9f, 1.f, 0.5f, 10.f);
    // The pixels are not looked at; the call is there to make render() set the uniforms.
    draw(modelView, projection);

    // Uniform values belong to the program object, so they can be read back by its name although
    // render() has left no program current.
    const GLuint program = _mesh.program()->getProgram();
    glm::mat4 readModelView(0.f);
    glm::mat4 readProjection(0.f);
    glm::mat3 readNormal(0.f);
    glm::vec4 readColor(0.f);
    glGetUniformfv(program, glGetUniformLocation(program, "uModelViewMatrix"), glm::value_ptr(readModelView));
    glGetUniformfv(program, glGetUniformLocation(program, "uProjectionMatrix"),
                   glm::value_ptr(readProjection));
    glGetUniformfv(program, glGetUniformLocation(program, "uNormalMatrix"), glm::value_ptr(readNormal));
    glGetUniformfv(program, glGetUniformLocation(program, "uMeshColor"), glm::value_ptr(readColor));

    // The matrices and the colour are handed through without arithmetic and must match exactly.
    // The normal matrix is computed, so it is compared with a small tolerance further down.
    EXPECT_EQ(readModelView, modelView);
    EXPECT_EQ(readProjection, projection);
    EXPECT_EQ(readColor, glm::vec4(0.25f, 0.5f, 0.75f, 1.f));
    const glm::mat3 expected = glm::inverseTranspose(glm::mat3(modelView));
    for (int c = 0; c < 3; ++c)
    {
        for (int r = 0; r < 3; ++r)
        {
            EXPECT_NEAR(readNormal[c][r], expected[c][r], 1e-6f) << "column " << c << " row " << r;
        }
    }
    // Makes sure the test can tell the two matrices apart: the model-view element is cos(0.7) * 2,
    // about 1.53, and the normal matrix has cos(0.7) / 2, about 0.38.
    EXPECT_GT(std::abs(readNormal[0][0] - modelView[0][0]), 0.1f);
}

TEST_F(LmIGraphicsObjectGLTest, TheNormalMatrixTurnsTheNormalsWithTheMesh)
{
    makeSquare(_mesh);
    ASSERT_TRUE(_mesh.load("square"));
    // Turned by 60 degrees the square faces the eye at half its light.
    const glm::mat4 turned = glm::rotate(glm::mat4(1.f), glm::radians(60.f), glm::vec3(0.f, 1.f, 0.f));
    // The light follows the cosine of the angle, and cos(60 degrees) = 0.5 gives about 128 of 255.
    // The turned square still spans x from -0.25 to 0.25, pixels 6 to 9, so the pixel at (8, 8)
    // lies inside it.
    const std::vector<Pixel> pixels = draw(turned, glm::mat4(1.f));
    expectNear(at(pixels, 8, 8), {128, 128, 128, 255});
}

TEST_F(LmIGraphicsObjectGLTest, TheVertexArrayHoldsTheAttributesTheFlagsAskFor)
{
    struct Case
    {
        bool normals;
        bool texCoords;
        bool indices;
    };
    // Across the three cases each of the flags is seen both on and off.
    for (const Case& c : {Case{true, false, true}, Case{false, true, false}, Case{true, true, true}})
    {
        LmTestMesh mesh;
        makeSquare(mesh);
        mesh.texCoords.assign(4, glm::vec2(0.5f, 0.5f));
        mesh.setFlags(c.normals, c.texCoords, c.indices);
        ASSERT_TRUE(mesh.load("square"));
        EXPECT_EQ(mesh.texCoordBuffer() != 0, c.texCoords);

        // Attribute settings and the element buffer binding are state of the vertex array, so it
        // has to be bound before they are queried.
        glBindVertexArray(mesh.vertexArray());
        const bool expected[3] = {true, c.normals, c.texCoords};
        // Attribute 0 is the position and 1 the normal, with three floats each; attribute 2 is the
        // texture coordinate with two.
        const GLint components[3] = {3, 3, 2};
        for (GLuint i = 0; i < 3; ++i)
        {
            GLint enabled = -1;
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
            EXPECT_EQ(enabled == GL_TRUE, expected[i]) << "attribute " << i;
            if (expected[i])
            {
                GLint size = 0;
                GLint type = 0;
                glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
                glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &type);
                EXPECT_EQ(size, components[i]) << "attribute " << i;
                EXPECT_EQ(type, GL_FLOAT) << "attribute " << i;
            }
        }
        GLint elementBuffer = -1;
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
        EXPECT_EQ(static_cast<GLuint>(elementBuffer), mesh.indexBuffer());
        EXPECT_EQ(elementBuffer != 0, c.indices);
        glBindVertexArray(0);
    }
}

// The element buffer binding is stored in whichever vertex array is bound. If load() bound its
// index buffer while the caller's array was still bound, the caller would silently draw with the
// wrong indices.
TEST_F(LmIGraphicsObjectGLTest, LoadLeavesTheIndexBufferOfTheCallersVertexArrayAlone)
{
    GLuint callerArray = 0;
    GLuint callerIndices = 0;
    glGenVertexArrays(1, &callerArray);
    glGenBuffers(1, &callerIndices);
    glBindVertexArray(callerArray);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, callerIndices);

    makeSquare(_mesh);
    ASSERT_TRUE(_mesh.load("square"));

    // Bound again because load() may have changed the binding, and the query reads the array that
    // is bound now.
    glBindVertexArray(callerArray);
    GLint elementBuffer = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
    EXPECT_EQ(static_cast<GLuint>(elementBuffer), callerIndices);
    glBindVertexArray(0);
    glDeleteBuffers(1, &callerIndices);
    glDeleteVertexArrays(1, &callerArray);
}

// The minimum starts at the largest float and the maximum at its negative, so that the first
// vertex a reader compares replaces both. Starting at 0 would wrongly force the origin into the
// box.
TEST_F(LmIGraphicsObjectGLTest, LoadStartsTheBoundingBoxEmpty)
{
    makeSquare(_mesh);
    ASSERT_TRUE(_mesh.load("square"));
    const float largest = std::numeric_limits<float>::max();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(_mesh.boxMinAtRead[i], largest);
        EXPECT_EQ(_mesh.boxMaxAtRead[i], -largest);
    }
}

TEST_F(LmIGraphicsObjectGLTest, TheBaseClassReadsNoFile)
{
    // Has no shader files configured, and initialize() still succeeds. The failed load() must then
    // leave no vertex array or buffer behind.
    LmBareObject object;
    EXPECT_TRUE(object.initialize());
    EXPECT_FALSE(object.load("mesh.obj"));
    EXPECT_EQ(object.vertexArray(), 0u);
    EXPECT_EQ(object.vertexBuffer(), 0u);
    // Nothing to draw: render does nothing.
    LmTest::LmGLFramebuffer target(4, 4);
    target.clear(0.f, 0.f, 0.f, 1.f);
    object.render(glm::mat4(1.f), glm::mat4(1.f), glm::uvec4(0, 0, 4, 4));
    expectNear(target.pixel(2, 2), cBlack);
}

TEST_F(LmIGraphicsObjectGLTest, LoadingAgainReplacesTheMeshAndFinalizeReleasesItOnce)
{
    makeSquare(_mesh);
    ASSERT_TRUE(_mesh.load("square"));
    const std::vector<GLuint> first = _mesh.bufferNames();
    const GLuint firstArray = _mesh.vertexArray();
    ASSERT_TRUE(_mesh.load("square"));
    // Entry 2 is left out because the square has no texture coordinates and therefore no such
    // buffer.
    EXPECT_FALSE(glIsBuffer(first[0]));
    EXPECT_FALSE(glIsBuffer(first[1]));
    EXPECT_FALSE(glIsBuffer(first[3]));
    // OpenGL may hand out a freed name again. If the new vertex array got the old name, that name
    // is rightly valid and proves nothing.
    if (_mesh.vertexArray() != firstArray)
    {
        EXPECT_FALSE(glIsVertexArray(firstArray));
    }

    const std::vector<GLuint> second = _mesh.bufferNames();
    const GLuint program = _mesh.program()->getProgram();
    EXPECT_TRUE(_mesh.finalize());
    EXPECT_EQ(_mesh.program(), nullptr);
    EXPECT_EQ(_mesh.vertexArray(), 0u);
    EXPECT_EQ(_mesh.bufferNames(), std::vector<GLuint>(4, 0u));
    EXPECT_EQ(_mesh.nbTriangles(), 0u);
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_FALSE(glIsBuffer(second[0]));

    // Names handed out again after finalize belong to their new owner; the destructor
    // (another finalize) must leave them alone.
    GLuint buffers[4] = {};
    glGenBuffers(4, buffers);
    for (GLuint buffer : buffers)
    {
        // glGenBuffers just reserves names; a buffer object comes into being at the first bind,
        // and until then glIsBuffer() would be false for it.
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_TRUE(_mesh.finalize());
    for (GLuint buffer : buffers)
    {
        EXPECT_TRUE(glIsBuffer(buffer)) << buffer;
    }
    glDeleteBuffers(4, buffers);
    // Without a program render does nothing.
    _mesh.render(glm::mat4(1.f), glm::mat4(1.f), glm::uvec4(0, 0, 16, 16));
}

// Both ways of building, the program step alone and the whole initialize(), have to delete the
// previous program, or each rebuild would leak one.
TEST_F(LmIGraphicsObjectGLTest, BuildingTheProgramAgainReleasesTheOneHeld)
{
    const GLuint first = _mesh.program()->getProgram();
    ASSERT_TRUE(_mesh.buildProgram());
    EXPECT_FALSE(glIsProgram(first));
    const GLuint second = _mesh.program()->getProgram();
    EXPECT_TRUE(glIsProgram(second));
    EXPECT_TRUE(_mesh.initialize());
    EXPECT_FALSE(glIsProgram(second));
    EXPECT_TRUE(glIsProgram(_mesh.program()->getProgram()));
}

TEST_F(LmIGraphicsObjectGLTest, RenderDrawsNothingWhileAStageWaitsForItsLink)
{
    makeSquare(_mesh);
    ASSERT_TRUE(_mesh.load("square"));
    // Adding a stage again leaves the program to be linked before it is used.
    LmShaderProgram* program = const_cast<LmShaderProgram*>(_mesh.program());
    ASSERT_TRUE(program->addShader(LmShaderProgram::eFragmentShader,
                                   std::string(LM_TEST_SHADER_DIR) + "/LmGraphicsObjectFrag.glsl"));
    expectNear(at(draw(glm::mat4(1.f), glm::mat4(1.f)), 8, 8), cBlack);
    // Linking is enough to make the mesh appear again; it does not have to be loaded a second
    // time.
    ASSERT_TRUE(program->link());
    expectNear(at(draw(glm::mat4(1.f), glm::mat4(1.f)), 8, 8), {255, 255, 255, 255});
}

// Drawing with arrays shorter than the vertex count, or with an index at or above it, would make
// OpenGL read past the end of a buffer. load() therefore checks the arrays the flags ask for and
// refuses the mesh with one message.
TEST_F(LmIGraphicsObjectGLTest, ArraysADrawWouldReadPastAreRefusedBeforeAnyUpload)
{
    struct Case
    {
        const char* label;
        size_t normals;
        size_t texCoords;
        std::vector<unsigned int> indices;
        bool hasNormals;
        bool hasTexCoords;
        // Empty where the load must succeed, so it also serves as the expected result.
        std::string message;
    };
    const Case cases[] = {
        {"short normals",
         3,
         4,
         {0, 1, 2},
         true,
         false,
         "LmIGraphicsObject : 3 normals for 4 vertices, mesh not uploaded\n"},
        {"short texture coordinates",
         4,
         1,
         {0, 1, 2},
         true,
         true,
         "LmIGraphicsObject : 1 texture coordinates for 4 vertices, mesh not uploaded\n"},
        {"index at the vertex count",
         4,
         4,
         {0, 1, 2, 0, 2, 4},
         true,
         true,
         "LmIGraphicsObject : index 4 at position 5 is not below the vertex count 4, mesh not uploaded\n"},
        {"huge index",
         4,
         4,
         {0xFFFFFFFFu, 1, 2},
         false,
         false,
         "LmIGraphicsObject : index 4294967295 at position 0 is not below the vertex count 4, mesh not "
         "uploaded\n"},
        // Arrays the flags do not ask for are not uploaded and may have any length.
        {"short arrays not asked for", 1, 1, {0, 1, 3}, false, false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        LmTestMesh mesh;
        makeSquare(mesh);
        // A good mesh goes in first, so that a refused load has something it could damage.
        ASSERT_TRUE(mesh.load("square"));
        const std::vector<GLuint> uploaded = mesh.bufferNames();

        mesh.normals.assign(c.normals, glm::vec3(0.f, 0.f, 1.f));
        mesh.texCoords.assign(c.texCoords, glm::vec2(0.f, 0.f));
        mesh.indices = c.indices;
        mesh.setFlags(c.hasNormals, c.hasTexCoords, true);
        LmTest::LmOutputCapture capture;
        const bool loaded = mesh.load("square");
        capture.stop();
        EXPECT_EQ(loaded, c.message.empty());
        EXPECT_EQ(capture.err(), c.message);
        EXPECT_EQ(capture.out(), "");
        // A successful load replaces the buffers, so the comparison with the old names applies to
        // refusals alone.
        if (!loaded)
        {
            // The mesh uploaded before stays as it was.
            EXPECT_EQ(mesh.bufferNames(), uploaded);
            EXPECT_TRUE(glIsBuffer(uploaded[0]));
            EXPECT_EQ(mesh.nbTriangles(), 2u);
        }
    }
}

// Uses no OpenGL fixture: the defaults, the setters and the destruction of a mesh that was never
// loaded have to work without creating a context.
TEST(LmIGraphicsObjectTest, StoresColourAndWireframeSettings)
{
    LmTestMesh mesh;
    EXPECT_EQ(mesh.getColor(), glm::vec3(1.f, 1.f, 1.f));
    EXPECT_FALSE(mesh.isWireframeEnabled());
    EXPECT_EQ(mesh.getWireframeColor(), glm::vec3(0.f, 0.f, 0.f));
    EXPECT_EQ(mesh.getWireframeLineWidth(), 1.f);
    mesh.setColor(glm::vec3(0.1f, 0.2f, 0.3f));
    mesh.setWireframeEnabled(true);
    mesh.setWireframeColor(glm::vec3(0.4f, 0.5f, 0.6f));
    mesh.setWireframeLineWidth(2.5f);
    EXPECT_EQ(mesh.getColor(), glm::vec3(0.1f, 0.2f, 0.3f));
    EXPECT_TRUE(mesh.isWireframeEnabled());
    EXPECT_EQ(mesh.getWireframeColor(), glm::vec3(0.4f, 0.5f, 0.6f));
    EXPECT_EQ(mesh.getWireframeLineWidth(), 2.5f);
}

#ifdef NDEBUG
// Without assertions, caller errors have to come back as false. The null name is refused before
// read() is called, and the missing normals before a vertex array or buffer is created.
TEST_F(LmIGraphicsObjectGLTest, CallerErrorsFailWithoutTouchingOpenGL)
{
    EXPECT_FALSE(_mesh.load(nullptr));
    EXPECT_EQ(_mesh.readCount, 0);

    // Arrays the flags ask for but the reader left empty.
    makeSquare(_mesh);
    _mesh.normals.clear();
    EXPECT_FALSE(_mesh.load("square"));
    EXPECT_EQ(_mesh.vertexArray(), 0u);
    EXPECT_EQ(_mesh.bufferNames(), std::vector<GLuint>(4, 0u));
}

TEST_F(LmIGraphicsObjectGLTest, ShaderErrorsAreReportedByTheProgramInStageOrder)
{
    LmIGraphicsObject::ShaderProgramConfiguration configuration;
    // The fragment stage is entered first, yet the vertex file is reported first, so the order
    // follows the stages and not the entries.
    configuration._shaderFiles[LmShaderProgram::eFragmentShader] = "/nonexistent/frag.glsl";
    configuration._shaderFiles[LmShaderProgram::eVertexShader] = "/nonexistent/vert.glsl";
    _mesh.setShaderProgramConfiguration(configuration);
    LmTest::LmOutputCapture capture;
    // The result is true even though neither file can be read; in this build the messages on the
    // error stream are what tells of the failure.
    EXPECT_TRUE(_mesh.buildProgram());
    EXPECT_EQ(capture.err(), "Error: can't read file /nonexistent/vert.glsl\n"
                             "Error: can't read file /nonexistent/frag.glsl\n");
}

TEST_F(LmIGraphicsObjectGLTest, RenderDrawsNothingWithAProgramThatDidNotLink)
{
    LmTest::LmTempDir dir;
    const std::string fragment = dir.file("frag.glsl");
    // shade() is declared but has no body, so the shader compiles and the error appears at link
    // time.
    ASSERT_TRUE(LmTest::writeFile(fragment, "#version 330 core\n"
                                            "vec4 shade();\n"
                                            "out vec4 oColor;\n"
                                            "void main() { oColor = shade(); }\n"));
    LmIGraphicsObject::ShaderProgramConfiguration configuration = shippedShaders();
    configuration._shaderFiles[LmShaderProgram::eFragmentShader] = fragment;
    _mesh.setShaderProgramConfiguration(configuration);
    {
        LmTest::LmOutputCapture capture;
        EXPECT_TRUE(_mesh.buildProgram());
        // rfind with position 0 tests for a prefix, because the log text that follows depends on
        // the driver.
        EXPECT_EQ(capture.out().rfind("\nLmShaderProgram::link() - compilation ERROR\n", 0), 0u);
    }
    makeSquare(_mesh);
    // Loading does not depend on a usable program, so a black pixel here means that render() held
    // back and not that the mesh was missing.
    ASSERT_TRUE(_mesh.load("square"));
    const std::vector<Pixel> pixels = draw(glm::mat4(1.f), glm::mat4(1.f));
    expectNear(at(pixels, 8, 8), cBlack);
}
#else
// The counterpart for builds with assertions. EXPECT_DEATH runs its statement in a child process,
// so the mesh in this process survives and can be used for the next check.
TEST_F(LmIGraphicsObjectGLTest, CallerErrorsAreAsserted)
{
    EXPECT_DEATH(_mesh.load(nullptr), "pFilename != NULL");
    makeSquare(_mesh);
    _mesh.normals.clear();
    EXPECT_DEATH(_mesh.load("square"), "pNormals.size\\(\\) > 0");

    LmIGraphicsObject::ShaderProgramConfiguration configuration;
    configuration._shaderFiles[LmShaderProgram::eVertexShader] = "/nonexistent/vert.glsl";
    _mesh.setShaderProgramConfiguration(configuration);
    EXPECT_DEATH(_mesh.buildProgram(), "statusOK");
}
#endif

} // namespace
