// The MP3 stream: open, render and close.
