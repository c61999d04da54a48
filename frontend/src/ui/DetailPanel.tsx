// The panel beside the workspace that shows and edits the selected task.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { composeDue, parseDue } from '../lib/dates';
import type { AppModel } from '../lib/model';
import { indentTarget, outdentTarget } from '../lib/tasks';
import type { TaskRecord } from '../lib/types';
import { useToday } from './context';
import { IconCheck, IconClock, IconClose, IconIndent, IconOutdent, IconTrash } from './icons';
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

  const due = parseDue(task.due);
  const list = state.snapshot.task_lists.find((l) => l.id === task.task_list_id);
  const canIndent = indentTarget(state.snapshot.tasks, task.task_list_id, state.moves, task.id) !== null;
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
    <aside class="merl-detail-panel flex flex-col" aria-label={model.t('detailTitle')} data-testid="detail-panel">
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
                if (e.key === 'Escape') setTitle(task.title);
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
          {canIndent && (
            <button type="button" class="flex items-center gap-xs rounded" onClick={() => void moveBy(model, task, 'indent')}>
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
          <span class="text-caption">{task.completed ? model.t('detailStatusDone') : model.t('detailStatusOpen')}</span>
        </div>
      </div>
    </aside>
  );
}

export function moveBy(model: AppModel, task: TaskRecord, how: 'indent' | 'outdent') {
  const { tasks } = model.state.snapshot;
  const target = how === 'indent' ? indentTarget(tasks, task.task_list_id, model.state.moves, task.id) : outdentTarget(tasks, task.task_list_id, model.state.moves, task.id);
  return target ? model.moveTask(task, target) : Promise.resolve();
}
