/*
 * Supplies empty bodies for the pure virtual write and read, which leave the stream untouched.
 */
#include <Lumarith/SlCore/LmISerializable.h>

namespace SlCore
{

LmISerializable::LmISerializable() = default;

LmISerializable::~LmISerializable() = default;

void LmISerializable::write(std::ostream& /*pStream*/) const {}

void LmISerializable::read(std::istream& /*pStream*/) {}

} // namespace SlCore
