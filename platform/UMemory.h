#pragma once

// Gives freed large blocks back to the system: with glibc, blocks of 128 KiB and more always
// get pages of their own, returned when they are freed. Left alone, glibc raises that threshold
// each time such a block is freed and serves the next ones from its heap, whose holes stay
// resident: the log view's text buffer, rebuilt whole now and then, would then keep several
// megabytes for good. Elsewhere it does nothing. Call it first thing in main.
void ReturnLargeBlocksToTheSystem();
