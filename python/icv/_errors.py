"""The exception of icv's byte-to-byte conversions."""


class ConversionError(ValueError):
    """A conversion stopped at bad input.

    offset: the byte offset of the bad sequence in the input (None when the
    input as a whole is the trouble, such as a file that changed while it
    was converted); length: its length in bytes; encoding: the input's
    encoding; reason: what is wrong with it. The message says all of this
    and what to do.
    """

    def __init__(self, message, offset=None, length=0, encoding=None, reason=None):
        super().__init__(message)
        self.offset = offset
        self.length = length
        self.encoding = encoding
        self.reason = reason
