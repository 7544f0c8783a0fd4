#pragma once
// The failure classes of the original toolkit, with its message texts.
#include <stdexcept>
#include <string>

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }

private:
  std::string FMessage;
};

#define QUORVEL_EXCEPTION(Name, Base)        \
  class Name : public Base {                 \
  public:                                    \
    using Base::Base;                        \
  };

#define QUORVEL_EXCEPTION_MSG(Name, Base, Text)         \
  class Name : public Base {                            \
  public:                                               \
    using Base::Base;                                   \
    Name() : Base(Text) {}                              \
  };

// Arithmetic
QUORVEL_EXCEPTION(EMathError, Exception)
QUORVEL_EXCEPTION_MSG(EInvalidOp, EMathError, "Invalid floating point operation")
QUORVEL_EXCEPTION_MSG(EZeroDivide, EMathError, "Floating point division by zero")
QUORVEL_EXCEPTION_MSG(EOverflow, EMathError, "Floating point overflow")

// Memory: a picture or raster beyond the size gate, or an allocation that failed.
QUORVEL_EXCEPTION_MSG(EOutOfMemory, Exception, "Out of memory")
// A picture past the raster size gate: it says what was asked for, and is
// still an EOutOfMemory for the callers that catch that.
class EPictureTooLarge : public EOutOfMemory {
public:
  EPictureTooLarge(long long width, long long height, long long limitSide)
      : EOutOfMemory("Picture too large: " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels (the limit is " + std::to_string(limitSide) + " x " + std::to_string(limitSide) + ")") {}
};

// Streams and files
QUORVEL_EXCEPTION(EStreamError, Exception)
QUORVEL_EXCEPTION(EFileStreamError, EStreamError)
QUORVEL_EXCEPTION(EFOpenError, EFileStreamError)    // "Cannot open file %s"
QUORVEL_EXCEPTION(EFCreateError, EFileStreamError)  // "Cannot create file %s"
QUORVEL_EXCEPTION_MSG(EReadError, EStreamError, "Stream read error")
QUORVEL_EXCEPTION_MSG(EWriteError, EStreamError, "Stream write error")

// Pictures
QUORVEL_EXCEPTION(EInvalidGraphic, Exception)
QUORVEL_EXCEPTION(EJPEG, Exception)            // "JPEG error #%d"
QUORVEL_EXCEPTION(ETGAException, Exception)
QUORVEL_EXCEPTION(EPngError, Exception)        // base of the PNG failures
QUORVEL_EXCEPTION(EPNGInvalidFileHeader, EPngError)
QUORVEL_EXCEPTION(EPngUnexpectedEnd, EPngError)
QUORVEL_EXCEPTION(EPNGIHDRNotFirst, EPngError)
QUORVEL_EXCEPTION(EPngInvalidCRC, EPngError)
QUORVEL_EXCEPTION(EPngInvalidIHDR, EPngError)
QUORVEL_EXCEPTION(EPNGSizeExceeds, EPngError)
QUORVEL_EXCEPTION(EPNGUnknownCompression, EPngError)
QUORVEL_EXCEPTION(EPNGUnknownInterlace, EPngError)
QUORVEL_EXCEPTION(EPNGUnknownCriticalChunk, EPngError)
QUORVEL_EXCEPTION(EPNGInvalidPalette, EPngError)
QUORVEL_EXCEPTION(EPNGMissingMultipleIDAT, EPngError)
QUORVEL_EXCEPTION(EPNGZLIBError, EPngError)
QUORVEL_EXCEPTION(EPNGNoImageData, EPngError)

#undef QUORVEL_EXCEPTION
#undef QUORVEL_EXCEPTION_MSG
