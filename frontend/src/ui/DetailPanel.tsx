// The panel beside the workspace that shows and edits the selected task.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { composeDue, parseDue } from '../lib/dates';
import type { AppModel } from '../lib/model';
import { refusalOf, refusalShort } from '../lib/refusals';
import { changeState, errorKind } from '../lib/queueRows';
import { syncSummary } from '../lib/syncStatus';
import { clockTime } from './QueueRows';
import { indentTarget, outdentTarget, rowVisibility, subtasksOf } from '../lib/tasks';
import type { QueueStatus, TaskRecord } from '../lib/types';
import { useToday } from './context';
import { IconCheck, IconCircle, IconClock, IconClose, IconIndent, IconOutdent, IconPlus, IconTrash } from './icons';
import { DateTrigger, TimeTrigger } from './Pickers';

/** Grows a text area with its content; the stylesheet hides its overflow. */
export function useAutoGrow(ref: { current: HTMLTextAreaElement | null }, value: string) {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight + 2}px`;
  }, [value]);
}

/** How long typing rests before what was typed is saved. */
export const TYPING_REST_MS = 800;

interface DetailPanelProps {
  model: AppModel;
  task: TaskRecord;
}

export function DetailPanel({ model, task }: DetailPanelProps) {
  const state = model.state;
  const today = useToday();
  const lang = model.lang;
  const [title, setTitle] = useState(task.title);
  const [notes, setNotes] = useState(task.notes ?? '');
  const titleRef = useRef<HTMLTextAreaElement>(null);
  const notesRef = useRef<HTMLTextAreaElement>(null);
  useAutoGrow(titleRef, title);
  useAutoGrow(notesRef, notes);

  // The panel lives as long as the user keeps this task open, also while a task created
  // here takes Google's id. What the fields hold is saved on blur and, since a field
  // removed with the panel gets no blur in every web view, once more as the panel goes.
  // `saved` holds what the core has (or has been sent): a field differing from it is typed.
  const saved = useRef({ title: task.title, notes: task.notes ?? '' });
  const live = useRef({ task, title, notes });
  live.current = { task, title, notes };

  // A field is the user's while they type in it: what this panel saved comes back from the
  // core without being written into it (a key may have landed since). Only a value from
  // elsewhere (another device's change) shows, and only in a field that holds no more than
  // what was saved. The field's own text is read, not the one remembered at the last
  // drawing, which a key just typed has already passed. Compared with what the core last
  // had, so that nothing happens at the first render (typing may already have begun).
  const core = useRef({ title: task.title, notes: task.notes ?? '' });
  const fieldText = (which: 'title' | 'notes') => (which === 'title' ? titleRef : notesRef).current?.value ?? live.current[which];
  useEffect(() => {
    if (task.title === core.current.title) return;
    core.current.title = task.title;
    if (task.title === saved.current.title) return;
    if (fieldText('title') === saved.current.title) {
      setTitle(task.title);
      // Another device's rename, taken while nothing was typed: no rename of this panel's to undo.
      if (saved.current.title === openedTitle.current) openedTitle.current = task.title;
    }
    saved.current.title = task.title;
  }, [task.title]);
  useEffect(() => {
    const next = task.notes ?? '';
    if (next === core.current.notes) return;
    core.current.notes = next;
    if (next === saved.current.notes) return;
    if (fieldText('notes') === saved.current.notes) setNotes(next);
    saved.current.notes = next;
  }, [task.notes]);

  /**
   * Sends what was typed and is not yet sent. A blank title is never sent: leaving the
   * field puts the saved one back, a rest while typing leaves it as it is.
   */
  const save = (which: 'title' | 'notes', how: 'leave' | 'rest' | 'closing' = 'leave'): Promise<void> => {
    const { task: current, title: typedTitle, notes: typedNotes } = live.current;
    if (model.wasDeleted(current.id)) return Promise.resolve();
    if (which === 'title') {
      const next = typedTitle.trim();
      if (!next) {
        if (how === 'leave') setTitle(saved.current.title);
        return Promise.resolve();
      }
      if (next === saved.current.title) return Promise.resolve();
      saved.current.title = next;
      return model.updateTask(current, { title: next });
    }
    if (typedNotes === saved.current.notes) return Promise.resolve();
    saved.current.notes = typedNotes;
    return model.updateTask(current, { notes: typedNotes });
  };
  const saveAll = (how: 'rest' | 'closing') => Promise.all([save('title', how), save('notes', how)]).then(() => undefined);

  // What is typed is saved after a short rest, as an editor's autosave, and whenever the
  // page or the program goes (the model asks every open editor then).
  const rest = useRef<ReturnType<typeof setTimeout> | null>(null);
  const typed = () => {
    if (rest.current !== null) clearTimeout(rest.current);
    rest.current = setTimeout(() => {
      rest.current = null;
      void saveAll('rest');
    }, TYPING_REST_MS);
  };
  useEffect(() => {
    const unregister = model.registerEditor(() => saveAll('closing'));
    return () => {
      unregister();
      if (rest.current !== null) clearTimeout(rest.current);
      void saveAll('closing');
      offerTitleUndo();
    };
  }, []);

  // The title the task had when the panel opened: a rename kept as the panel closes
  // can be undone (Ctrl+Z) once the field is gone.
  const openedTitle = useRef(task.title);
  const offerTitleUndo = () => {
    const { task: current } = live.current;
    const before = openedTitle.current;
    const after = saved.current.title;
    if (after === before || model.wasDeleted(current.id)) return;
    model.offerRenameUndo(current.id, before, after);
  };

  // Opening a task takes the keyboard into the panel, at its title, as it is drawn.
  useLayoutEffect(() => {
    titleRef.current?.focus({ preventScroll: true });
  }, []);

  const [subtaskTitle, setSubtaskTitle] = useState('');
  const due = parseDue(task.due);
  const list = state.snapshot.task_lists.find((l) => l.id === task.task_list_id);
  const visible = rowVisibility({ showCompleted: state.settings.showCompletedTasks, query: '' });
  const canIndent = indentTarget(state.snapshot.tasks, task.task_list_id, state.moves, task.id, visible) !== null;
  const subtasks = task.parent === null ? subtasksOf(state.snapshot.tasks, state.moves, task) : [];
  const addSubtask = async (e: Event) => {
    e.preventDefault();
    const text = subtaskTitle.trim();
    if (!text) return;
    setSubtaskTitle('');
    const last = subtasks[subtasks.length - 1];
    await model.createTask(task.task_list_id, text, { parent: task.id, previous: last ? last.id : null }, { entry_point: 'task_detail' });
  };
  const canOutdent = outdentTarget(state.snapshot.tasks, task.task_list_id, state.moves, task.id) !== null;

  const saveTitle = () => void save('title');
  const saveNotes = () => void save('notes');
  const close = () => {
    model.selectTask(null);
    focusRowSoon(task.id);
  };
  const setDue = (date: string | null, time: string | null) => {
    // An empty text clears the due date; the core cannot set it back to absent.
    const next = date ? composeDue(date, time) : '';
    if (next !== (task.due ?? '')) void model.updateTask(task, { due: next });
  };

  return (
    <aside
      class="merl-detail-panel flex flex-col"
      aria-label={model.t('detailTitle')}
      data-testid="detail-panel"
      onKeyDown={(e) => {
        // Escape closes the panel from anywhere inside it, keeping what the fields hold
        // (Ctrl+Z afterwards brings a renamed title back).
        if (e.key !== 'Escape' || e.defaultPrevented) return;
        if (document.querySelector('.merl-date-popover, .merl-time-popover, [role=dialog]')) return;
        e.preventDefault();
        close();
      }}
    >
      <div class="merl-detail-header">
        <span class="text-muted truncate">{list?.title ?? ''}</span>
        <button type="button" class="merl-icon-action" aria-label={model.t('detailClose')} onClick={close}>
          <IconClose size={16} />
        </button>
      </div>
      <div class="merl-detail-body">
        <div class="space-y-md">
          <div class="merl-detail-task-heading">
            <button
              type="button"
              class="merl-detail-complete"
              role="checkbox"
              aria-checked={task.completed ? 'true' : 'false'}
              aria-label={task.completed ? model.t('markIncomplete') : model.t('markComplete')}
              onClick={() => void model.toggleCompleted(task, 'task_detail')}
            >
              {task.completed && <IconCheck size={12} stroke-width={3} />}
            </button>
            <textarea
              ref={titleRef}
              class="merl-detail-title"
              rows={1}
              aria-label={model.t('detailTitlePlaceholder')}
              placeholder={model.t('detailTitlePlaceholder')}
              value={title}
              onInput={(e) => {
                setTitle((e.target as HTMLTextAreaElement).value.replace(/\n/g, ''));
                typed();
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  (e.target as HTMLTextAreaElement).blur();
                }
              }}
              onBlur={saveTitle}
            />
          </div>
          <div class="merl-detail-properties">
            <div class="merl-field-label">{model.t('detailSchedule')}</div>
            <div class="merl-detail-schedule">
              <DateTrigger value={due?.date ?? null} today={today} lang={lang} onChange={(date) => setDue(date, date ? due?.time ?? null : null)} />
              <TimeTrigger value={due?.time ?? null} lang={lang} taskDue onChange={(time) => setDue(due?.date ?? today, time)} />
            </div>
          </div>
          <div>
            <label class="merl-field-label block" for="merl-detail-notes">
              {model.t('detailNotes')}
            </label>
            <textarea
              id="merl-detail-notes"
              ref={notesRef}
              class="merl-detail-notes"
              placeholder={model.t('detailNotesPlaceholder')}
              value={notes}
              onInput={(e) => {
                setNotes((e.target as HTMLTextAreaElement).value);
                typed();
              }}
              onBlur={saveNotes}
            />
          </div>
          {task.parent === null && (
            <div class="merl-detail-subtasks" data-testid="detail-subtasks">
              <div class="merl-field-label">{model.t('detailSubtasks')}</div>
              <ul class="space-y-xxs">
                {subtasks.map((sub) => (
                  <li key={sub.id} class={`flex items-center gap-xs${sub.completed ? ' is-completed' : ''}`}>
                    <button
                      type="button"
                      class="merl-completion flex items-center justify-center shrink-0 text-muted-soft"
                      role="checkbox"
                      aria-checked={sub.completed ? 'true' : 'false'}
                      aria-label={sub.completed ? model.t('markIncomplete') : model.t('markComplete')}
                      onClick={() => void model.toggleCompleted(sub, 'task_detail')}
                    >
                      {sub.completed ? <IconCheck size={14} /> : <IconCircle size={14} />}
                    </button>
                    <button type="button" class={`merl-subtask-title text-left flex-1 min-w-0 break-words${sub.completed ? ' line-through text-muted' : ''}`} onClick={() => model.selectTask(sub.id)}>
                      {sub.title}
                    </button>
                  </li>
                ))}
              </ul>
              <form class="flex items-center gap-xs mt-xxs" onSubmit={addSubtask}>
                <IconPlus size={14} class="text-muted shrink-0" />
                <input
                  class="merl-subtask-input flex-1 min-w-0 h-8 bg-transparent outline-none text-body-sm"
                  placeholder={model.t('detailAddSubtask')}
                  aria-label={model.t('detailAddSubtask')}
                  value={subtaskTitle}
                  onInput={(e) => setSubtaskTitle((e.target as HTMLInputElement).value)}
                />
              </form>
            </div>
          )}
          {canIndent && (
            <button type="button" class="flex items-center gap-xs rounded" onClick={() => void moveBy(model, task, 'indent', visible)}>
              <IconIndent size={14} />
              {model.t('detailIndent')}
            </button>
          )}
          {canOutdent && (
            <button type="button" class="flex items-center gap-xs rounded" onClick={() => void moveBy(model, task, 'outdent')}>
              <IconOutdent size={14} />
              {model.t('detailOutdent')}
            </button>
          )}
          <button
            type="button"
            class="flex items-center gap-xs rounded text-error"
            onClick={() => {
              // The keyboard goes on to the row after the deleted one, as the panel closes.
              const next = neighbourRowId(task.id);
              void model.deleteTask(task).then(() => focusRowSoon(next));
            }}
            data-testid="delete-task"
          >
            <IconTrash size={14} />
            {model.t('detailDelete')}
          </button>
        </div>
      </div>
      <div class="merl-detail-status">
        <div class="flex items-center text-muted">
          <IconClock />
          <span class="text-caption" data-testid="detail-status">
            {task.completed ? model.t('detailStatusDone') : model.t('detailStatusOpen')} · {queueLine(model, state.queue, task.id)}
          </span>
        </div>
      </div>
    </aside>
  );
}

export function moveBy(model: AppModel, task: TaskRecord, how: 'indent' | 'outdent', visible?: (t: TaskRecord) => boolean) {
  const { tasks } = model.state.snapshot;
  const target = how === 'indent' ? indentTarget(tasks, task.task_list_id, model.state.moves, task.id, visible) : outdentTarget(tasks, task.task_list_id, model.state.moves, task.id);
  return target ? model.moveTask(task, target) : Promise.resolve();
}

/**
 * What the queue says about one task, in the words the sync view uses: a change Google
 * refused (until the task changes again), one being sent, one waiting, or synced.
 */
function queueLine(model: AppModel, queue: QueueStatus | null, taskId: string): string {
  const rows = (queue?.items ?? []).filter((item) => item.task_id === taskId);
  const open = rows.filter((item) => item.sync_status !== 'completed');
  // The newest ended refusal counts only while nothing newer for the task has been sent.
  const newestSent = rows.filter((item) => item.sync_status === 'completed').sort((a, b) => Number(b.id) - Number(a.id))[0];
  const ended = newestSent && (changeState(newestSent) === 'refused' || changeState(newestSent) === 'listDeleted') ? newestSent : undefined;
  const row = open.find((r) => changeState(r) === 'refused') ?? open.find((r) => changeState(r) === 'syncing') ?? open[0] ?? ended;
  if (!row) return taskId.startsWith('local-') ? model.t('detailStatusWaiting') : model.t('detailStatusSynced');
  const state = changeState(row);
  if (state === 'listDeleted' || state === 'refused') return refusalShort(model.lang, refusalOf(row.refusal, row.failure) ?? 'other');
  if (state === 'syncing') return model.t('detailStatusSending');
  // The same reading as the banner's and the sync view's rows: unreachable, or busy.
  const { sync } = model.state;
  const phase = syncSummary(model.state, Date.now(), model.lang).phase;
  const troubled = sync.since !== null && (phase === 'offline' || phase === 'failed');
  const kind = row.last_error ? errorKind(String(row.last_error)) : null;
  if (troubled && kind === 'offline') return model.t('detailStatusWaitingSince', { time: clockTime(sync.since!, model.lang) });
  if (troubled && kind === 'busy') return model.t('detailStatusWaitingBusy', { time: clockTime(sync.since!, model.lang) });
  return model.t('detailStatusWaiting');
}

/** The task row after this one on screen (or before it, for the last), to take the focus when it goes. */
export function neighbourRowId(taskId: string): string | null {
  const rows = [...document.querySelectorAll<HTMLElement>('.merl-task-row[data-task-id]')];
  const index = rows.findIndex((r) => r.dataset.taskId === taskId);
  if (index < 0) return null;
  return rows[index + 1]?.dataset.taskId ?? rows[index - 1]?.dataset.taskId ?? null;
}

/** After the panel closes, the focus goes back to the task's row (or the given one). */
export function focusRowSoon(taskId: string | null): void {
  if (!taskId) return;
  setTimeout(() => document.querySelector<HTMLElement>(`.merl-task-row[data-task-id="${CSS.escape(taskId)}"] .merl-task-open`)?.focus(), 0);
}
