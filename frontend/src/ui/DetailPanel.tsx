// The panel beside the workspace that shows and edits the selected task.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { composeDue, parseDue } from '../lib/dates';
import type { AppModel } from '../lib/model';
import { describeError } from '../lib/messages';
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

  // Another task, or a newer version of this one from the core, resets the fields.
  useEffect(() => setTitle(task.title), [task.id, task.title]);
  useEffect(() => setNotes(task.notes ?? ''), [task.id, task.notes]);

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

  const saveTitle = () => {
    const next = title.trim();
    if (!next) {
      setTitle(task.title);
      return;
    }
    if (next !== task.title) void model.updateTask(task, { title: next });
  };
  const saveNotes = () => {
    if (notes !== (task.notes ?? '')) void model.updateTask(task, { notes });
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
        // Escape closes the panel from anywhere inside it; a field that uses
        // Escape itself (the title puts its text back) keeps it.
        if (e.key !== 'Escape' || e.defaultPrevented) return;
        if (document.querySelector('.merl-date-popover, .merl-time-popover, [role=dialog]')) return;
        e.preventDefault();
        model.selectTask(null);
        focusRowSoon(task.id);
      }}
    >
      <div class="merl-detail-header">
        <span class="text-muted truncate">{list?.title ?? ''}</span>
        <button type="button" class="merl-icon-action" aria-label={model.t('detailClose')} onClick={() => model.selectTask(null)}>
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
              onInput={(e) => setTitle((e.target as HTMLTextAreaElement).value.replace(/\n/g, ''))}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  (e.target as HTMLTextAreaElement).blur();
                }
                if (e.key === 'Escape' && title !== task.title) {
                  e.preventDefault();
                  setTitle(task.title);
                }
              }}
              onBlur={saveTitle}
            />
          </div>
          <div class="merl-detail-properties">
            <div class="merl-field-label">{model.t('detailSchedule')}</div>
            <div class="merl-detail-schedule">
              <DateTrigger value={due?.date ?? null} today={today} lang={lang} onChange={(date) => setDue(date, date ? due?.time ?? null : null)} />
              <TimeTrigger value={due?.time ?? null} lang={lang} onChange={(time) => setDue(due?.date ?? today, time)} />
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
              onInput={(e) => setNotes((e.target as HTMLTextAreaElement).value)}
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
          <button type="button" class="flex items-center gap-xs rounded text-error" onClick={() => void model.deleteTask(task)} data-testid="delete-task">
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

/** What the queue says about one task: the newest row for it that is not yet completed, or synced. */
function queueLine(model: AppModel, queue: QueueStatus | null, taskId: string): string {
  const rows = (queue?.items ?? []).filter((item) => item.task_id === taskId && item.sync_status !== 'completed');
  const row = rows.find((r) => r.sync_status === 'failed') ?? rows.find((r) => r.sync_status === 'syncing') ?? rows[0];
  if (!row) return taskId.startsWith('local-') ? model.t('detailStatusWaiting') : model.t('detailStatusSynced');
  if (row.sync_status === 'failed') return model.t('detailStatusFailed', { error: describeError(String(row.last_error ?? ''), model.lang).text });
  if (row.sync_status === 'syncing') return model.t('detailStatusSending');
  return model.t('detailStatusWaiting');
}

/** After the panel closes, the focus goes back to the task's row. */
function focusRowSoon(taskId: string): void {
  setTimeout(() => document.querySelector<HTMLElement>(`.merl-task-row[data-task-id="${CSS.escape(taskId)}"] .merl-task-open`)?.focus(), 0);
}
