#pragma once
// The first failure of one rank of an MPI conversion, kept until the ranks compare their outcomes: then every
// rank learns whether any failed, and rank 0 alone prints the failure of the first rank that did.

#include <string>

namespace SlVoxelizer
{

class LmMpiFailure
{
public:
    // Keeps pMessage unless a failure was kept before.
    void fail(const std::string& pMessage);
    bool failed() const { return !_message.empty(); }
    const std::string& getMessage() const { return _message; }

    // Collective: true when no rank failed; otherwise rank 0 prints "LmMpiConversion : rank R of P : ..."
    // with the failure of the first rank R that failed, once.
    bool agree() const;

    // The text of an MPI error code.
    static std::string describe(int pCode);

private:
    std::string _message;
};

} // namespace SlVoxelizer
