import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { UndoController } from '../../src/lib/undo';
import { ManualTimers } from './fakes';

describe('undo toast', () => {
  it('offers an action for a while, keeps it undoable a while after the toast, then withdraws it', async () => {
    const timers = new ManualTimers();
    const undo = new UndoController(timers, 5000, 30_000);
    let undone = 0;
    undo.offer('Deleted', async () => void undone++);
    await timers.advance(4999);
    assert.ok(undo.current);
    await timers.advance(1);
    assert.equal(undo.current, null, 'the toast has gone');
    await timers.advance(29_999);
    assert.equal(undo.undoable?.message, 'Deleted', 'Ctrl+Z still reaches it');
    await timers.advance(1);
    assert.equal(undo.undoable, null);
    assert.equal(await undo.undo(), false);
    assert.equal(undone, 0);
    // Undone after its toast, it is gone for good; a newer offer replaces a kept one.
    undo.offer('Completed', async () => void undone++);
    undo.dismiss();
    assert.equal(await undo.undo(), true);
    assert.equal(await undo.undo(), false);
    assert.equal(undone, 1);
    undo.offer('first', async () => void undone++);
    await timers.advance(5000);
    undo.offer('second', async () => undefined);
    undo.dismiss();
    const kept = (u: UndoController) => u.undoable?.message;
    assert.equal(kept(undo), 'second');
  });

  it('runs the offered undo once, however often it is asked', async () => {
    const undo = new UndoController(new ManualTimers(), 5000);
    let undone = 0;
    undo.offer('Deleted', async () => void undone++);
    const results = await Promise.all([undo.undo(), undo.undo()]);
    assert.deepEqual(results, [true, false]);
    assert.equal(undone, 1);
  });

  it('replaces an older offer, whose timer then no longer withdraws the newer one', async () => {
    const timers = new ManualTimers();
    const undo = new UndoController(timers, 5000);
    const seen: Array<string | null> = [];
    undo.subscribe((e) => seen.push(e?.message ?? null));
    undo.offer('first', async () => undefined);
    await timers.advance(3000);
    undo.offer('second', async () => undefined);
    await timers.advance(3000);
    assert.equal(undo.current?.message, 'second');
    await timers.advance(2000);
    assert.equal(undo.current, null);
    assert.deepEqual(seen, ['first', 'second', null]);
  });

  it('stays while the user is on it, and is offered for the whole time again once left', async () => {
    const timers = new ManualTimers();
    const undo = new UndoController(timers, 5000);
    undo.offer('Deleted', async () => undefined);
    await timers.advance(4000);
    undo.hold(true);
    await timers.advance(60_000);
    assert.ok(undo.current, 'kept while held');
    undo.hold(false);
    await timers.advance(4999);
    assert.ok(undo.current);
    await timers.advance(1);
    assert.equal(undo.current, null);
    // A new offer made while held waits for the release too; a withdrawn one lets go of the hold.
    undo.hold(true);
    undo.offer('Completed', async () => undefined);
    await timers.advance(10_000);
    assert.ok(undo.current);
    undo.dismiss();
    undo.offer('Again', async () => undefined);
    await timers.advance(5000);
    assert.equal(undo.current, null, 'the hold ended with the toast it was on');
  });
});

