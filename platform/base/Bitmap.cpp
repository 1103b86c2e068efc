// TBitmap: being written.
